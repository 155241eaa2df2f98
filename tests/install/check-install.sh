#!/usr/bin/env bash
# Installs the built tree the three ways a user can and checks what lands where: `cmake --install`
# into a temporary prefix, scripts/install-user.sh into a temporary home folder and out again, and
# the Debian package that cpack makes. Every problem found is listed; any one fails the test.
# Usage: check-install.sh <cmake> <cpack> <build folder> <source folder> <version> <LV2 URI>
set -euo pipefail

cmake=$1 cpack=$2 build=$3 source=$4 version=$5 uri=$6
work=$(mktemp -d)
trap 'umount -l "$work/home/.local/share/kestrun" 2>/dev/null || true; rm -rf "$work"' EXIT
problems=0

problem()
{
    echo "PROBLEM: $*"
    problems=$((problems + 1))
}

# Each file a prefix gets, with its permissions.
expected_files()
{
    cat <<EOF
755 bin/Kestrun
755 bin/kestrun-render
644 lib/lv2/Kestrun.lv2/kestrun.ttl
644 lib/lv2/Kestrun.lv2/libKestrun.so
644 lib/lv2/Kestrun.lv2/manifest.ttl
644 lib/lv2/Kestrun.lv2/presets.ttl
644 lib/vst3/Kestrun.vst3/Contents/x86_64-linux/Kestrun.so
644 share/applications/com.kestrun.kestrun.desktop
644 share/doc/kestrun/README.md
644 share/doc/kestrun/changelog.gz
644 share/doc/kestrun/copyright
644 share/icons/hicolor/16x16/apps/kestrun.png
644 share/icons/hicolor/256x256/apps/kestrun.png
644 share/icons/hicolor/32x32/apps/kestrun.png
644 share/icons/hicolor/48x48/apps/kestrun.png
644 share/man/man1/Kestrun.1.gz
644 share/man/man1/kestrun-render.1.gz
644 share/metainfo/com.kestrun.kestrun.metainfo.xml
EOF
}

# Compares two listings, naming what is missing and what is extra.
same_listing()
{
    local what=$1 expected=$2 actual=$3
    if [ "$expected" != "$actual" ]; then
        problem "$what differs from what was expected (< expected, > found):"
        diff <(echo "$expected") <(echo "$actual") | grep '^[<>]' || true
    fi
}

lv2_finds_plugin()
{
    LV2_PATH=$1 lv2ls | grep -qxF "$uri" || problem "lv2ls with LV2_PATH=$1 does not list $uri"
}

echo "== cmake --install into a temporary prefix"
prefix="$work/prefix"
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; exit 1; }

same_listing "the installed files and their permissions" "$(expected_files)" \
    "$(cd "$prefix" && find . -type f -printf '%m %P\n' | sort -k2)"
folders=$(cd "$prefix" && find . -type d ! -perm 755 -printf '%m %P\n')
[ -z "$folders" ] || problem "folders without permissions 755: $folders"

for size in 16 32 48 256; do
    file "$prefix/share/icons/hicolor/${size}x$size/apps/kestrun.png" | grep -q "PNG image data, $size x $size," ||
        problem "the ${size}x$size icon is not a $size x $size PNG"
done

lv2_finds_plugin "$prefix/lib/lv2"

# The one version number, as each part shows it.
[ "$("$prefix/bin/kestrun-render" --version)" = "kestrun-render $version" ] || problem "kestrun-render --version does not say $version"
grep -q "doap:revision \"$version\"" "$prefix/lib/lv2/Kestrun.lv2/kestrun.ttl" || problem "the LV2 plug-in does not carry version $version"
grep -q "<release version=\"$version\"" "$prefix/share/metainfo/com.kestrun.kestrun.metainfo.xml" || problem "the metainfo's release is not $version"
zcat "$prefix/share/doc/kestrun/changelog.gz" | head -n 1 | grep -q "^kestrun ($version) " || problem "the changelog's newest entry is not $version"
for page in Kestrun kestrun-render; do
    zcat "$prefix/share/man/man1/$page.1.gz" | grep -q "^\.TH .* \"Kestrun $version\"" || problem "$page.1 does not name version $version"
done

echo "== desktop entry, AppStream metadata and man pages"
if ! output=$(desktop-file-validate "$prefix/share/applications/com.kestrun.kestrun.desktop" 2>&1) || [ -n "$output" ]; then
    problem "desktop-file-validate: $output"
fi
for validate in "validate --no-net $prefix/share/metainfo/com.kestrun.kestrun.metainfo.xml" "validate-tree --no-net $prefix"; do
    # shellcheck disable=SC2086
    if ! output=$(appstreamcli $validate 2>&1) || grep -q '^[EW]:' <<<"$output"; then
        problem "appstreamcli $validate: $output"
    fi
done

for page in "$prefix"/share/man/man1/*.1.gz; do
    # As lintian checks man pages: groff's warnings go to stderr.
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null) ||
        problem "man -l $page failed"
    [ -z "$warnings" ] || problem "man -l $page warns: $warnings"
done

# The manual's long options are the tool's own, as its --help lists them.
long_options()
{
    grep -oE -- '--[a-z][a-z-]*' | sort -u
}
same_listing "the long options in kestrun-render.1" "$("$prefix/bin/kestrun-render" --help | long_options)" \
    "$(zcat "$prefix/share/man/man1/kestrun-render.1.gz" | sed 's/\\-/-/g' | long_options)"

echo "== scripts/install-user.sh into a temporary home folder, and --uninstall"
home="$work/home"
mkdir -p "$home/.local/bin" "$home/.lv2/Other.lv2" "$home/.config"
echo "someone else's" >"$home/.local/bin/other-tool"
echo "# someone else's" >"$home/.lv2/Other.lv2/manifest.ttl"
snapshot()
{
    (cd "$home" && find . -printf '%y %m %s %P\n' | sort -k4)
}
before=$(snapshot)
install_user()
{
    env HOME="$home" PATH="$home/.local/bin:$PATH" "$source/scripts/install-user.sh" "$@" >"$work/user.log" 2>&1
}

install_user --build "$build" || { cat "$work/user.log"; problem "install-user.sh failed"; }
for file in 755:.local/bin/Kestrun 755:.local/bin/kestrun-render 644:.local/share/applications/com.kestrun.kestrun.desktop \
    644:.local/share/icons/hicolor/48x48/apps/kestrun.png 644:.local/share/man/man1/kestrun-render.1.gz \
    644:.lv2/Kestrun.lv2/manifest.ttl 644:.vst3/Kestrun.vst3/Contents/x86_64-linux/Kestrun.so; do
    [ "$(stat -c %a "$home/${file#*:}" 2>/dev/null)" = "${file%%:*}" ] || problem "install-user.sh did not install ~/${file#*:} with permissions ${file%%:*}"
done
lv2_finds_plugin "$home/.lv2"
[ "$(env HOME="$home" PATH="$home/.local/bin:$PATH" man -w kestrun-render 2>/dev/null)" = "$home/.local/share/man/man1/kestrun-render.1.gz" ] ||
    problem "man does not find the user's kestrun-render page"

installed=$(snapshot)
install_user --build "$build" || { cat "$work/user.log"; problem "install-user.sh failed the second time"; }
same_listing "the home folder after installing twice" "$installed" "$(snapshot)"

install_user --uninstall || { cat "$work/user.log"; problem "install-user.sh --uninstall failed"; }
same_listing "the home folder after --uninstall" "$before" "$(snapshot)"

# Bad requests: one line saying what is wrong, and nothing removed. The last comes from a
# manifest that names a file outside the install folders.
refused()
{
    local message=$1
    shift
    if install_user "$@"; then
        problem "install-user.sh $* succeeded"
    elif ! grep -qF -- "$message" "$work/user.log"; then
        problem "install-user.sh $* did not say \"$message\": $(cat "$work/user.log")"
    fi
}
refused "Kestrun is not installed for this user" --uninstall
refused "unknown argument '--frobnicate'" --frobnicate
refused "--build needs a folder" --build
refused "no configured build in '$work/nothing'" --build "$work/nothing"
same_listing "the home folder after refused requests" "$before" "$(snapshot)"

manifest="$home/.local/share/kestrun/install-manifest"
mkdir -p "$(dirname "$manifest")"
printf 'file %s\nfile /etc/hostname\n' "$home/.local/bin/other-tool" >"$manifest"
refused "names '/etc/hostname', outside the install folders" --uninstall
[ -f "$home/.local/bin/other-tool" ] || problem "install-user.sh removed files on the word of a manifest naming /etc/hostname"

# The manifest's folder on a full disk: the install says why it failed and where the list of
# what it installed is kept, instead of leaving no manifest and no way to uninstall. Only where
# a small tmpfs can be mounted (as root).
echo "== install-user.sh with the manifest's folder on a full disk"
rm -rf -- "$(dirname "$manifest")"
mkdir -p "$(dirname "$manifest")"
if mount -t tmpfs -o size=64k tmpfs "$(dirname "$manifest")" 2>/dev/null; then
    dd if=/dev/zero of="$(dirname "$manifest")/filler" bs=4k 2>/dev/null || true
    refused "cannot write $manifest" --build "$build"
    grep -qF "No space left on device" "$work/user.log" || problem "install-user.sh did not name the full disk: $(cat "$work/user.log")"
    [ ! -e "$manifest" ] && [ ! -e "$manifest.new" ] || problem "a full disk left a manifest behind: $(ls -l "$(dirname "$manifest")")"
    kept=$(sed -n 's/.*the list of installed files is kept in //p' "$work/user.log")
    grep -qF "file $home/.local/bin/kestrun-render" "$kept" 2>/dev/null || problem "the list of installed files was not kept: $(cat "$work/user.log")"
    [ -z "$kept" ] || rm -rf -- "$(dirname "$kept")"
    umount "$(dirname "$manifest")"
else
    echo "no tmpfs can be mounted here; skipped"
fi

echo "== the Debian package"
(cd "$build" && "$cpack" -G DEB -B "$work/package" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
package="$work/package/kestrun_${version}_amd64.deb"
[ -f "$package" ] || { problem "cpack made no $(basename "$package"): $(ls "$work/package")"; exit 1; }

[ "$(dpkg-deb -f "$package" Version)" = "$version" ] || problem "the package's version is not $version"
depends=$(dpkg-deb -f "$package" Depends)
for library in libc6 libstdc++6 libasound2 libfreetype6 libx11-6; do
    tr ',' '\n' <<<"$depends" | awk '{ print $1 }' | grep -qxF "$library" || problem "the package does not depend on $library: $depends"
done

# Files and permissions as `cmake --install` put them, below /usr, all owned by root.
same_listing "the package's files" "$(expected_files)" \
    "$(dpkg-deb -c "$package" | awk '$1 ~ /^-/ { print $1, $6 }' | sed -E 's#^-rwxr-xr-x#755#; s#^-rw-r--r--#644#; s# \./usr/# #' | sort -k2)"
owners=$(dpkg-deb -c "$package" | awk '$2 != "root/root"')
[ -z "$owners" ] || problem "files in the package not owned by root: $owners"

# lintian lists every finding; only errors fail.
lintian --fail-on error --tag-display-limit 0 "$package" || problem "lintian found errors in the package"

[ "$problems" -eq 0 ] || { echo "$problems problem(s)"; exit 1; }
echo "all installed as expected"
