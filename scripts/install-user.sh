#!/usr/bin/env bash
# Installs Kestrun for the current user, without root, from a tree built by scripts/build.sh: the
# app and kestrun-render into ~/.local/bin, the desktop entry, the icons and the man pages below
# ~/.local/share, the LV2 plug-in into ~/.lv2 and the VST3 plug-in into ~/.vst3, where desktops,
# shells and plug-in hosts look. Every file and folder it makes is noted in a manifest, so that
# --uninstall removes exactly those; installing again first removes the earlier install.
set -euo pipefail

usage()
{
    cat <<EOF
Usage: scripts/install-user.sh [--build DIR] [--uninstall]

Installs Kestrun for the current user from a build folder (default: build/ of this checkout),
or with --uninstall removes what an earlier run installed.
EOF
}

fail()
{
    echo "install-user.sh: error: $*" >&2
    exit 1
}

build="$(cd "$(dirname "$0")/.." && pwd)/build"
uninstall=false

while [ $# -gt 0 ]; do
    case "$1" in
        --build)
            [ $# -ge 2 ] || fail "--build needs a folder (see --help)"
            build=$2
            shift 2
            ;;
        --uninstall) uninstall=true; shift ;;
        -h | --help) usage; exit 0 ;;
        *) fail "unknown argument '$1' (see --help)" ;;
    esac
done

if [ -z "${HOME:-}" ] || [ ! -d "$HOME" ]; then fail "HOME ('${HOME:-}') is not a folder"; fi
home=${HOME%/}
manifest="$home/.local/share/kestrun/install-manifest"

# Every path in the manifest lies below one of these; a manifest naming anything else was not
# written by this script, and nothing is removed on its word.
inside_install_roots()
{
    case "$1" in
        */../* | */..) return 1 ;;
        "$home/.local" | "$home/.local/"* | "$home/.lv2" | "$home/.lv2/"* | "$home/.vst3" | "$home/.vst3/"*) return 0 ;;
        *) return 1 ;;
    esac
}

# Removes the files of the manifest, then the folders it made that are empty now, deepest first.
remove_installed()
{
    local kind path folders=()

    while IFS=' ' read -r kind path; do
        case "$kind" in
            file | folder) inside_install_roots "$path" || fail "$manifest names '$path', outside the install folders; nothing removed" ;;
            *) fail "$manifest has a line this script did not write ('$kind $path'); nothing removed" ;;
        esac
    done <"$manifest"

    while IFS=' ' read -r kind path; do
        if [ "$kind" = file ]; then
            if [ -f "$path" ] || [ -L "$path" ]; then rm -f -- "$path"; fi
        else
            folders+=("$path")
        fi
    done <"$manifest"

    rm -f -- "$manifest"

    for ((i = ${#folders[@]} - 1; i >= 0; --i)); do
        rmdir -- "${folders[i]}" 2>/dev/null || true
    done
}

if $uninstall; then
    [ -f "$manifest" ] || fail "Kestrun is not installed for this user (no $manifest)"
    remove_installed
    echo "Removed Kestrun from $home"
    exit 0
fi

command -v cmake >/dev/null || fail "cmake is not installed (run scripts/setup.sh)"
[ -f "$build/cmake_install.cmake" ] || fail "no configured build in '$build' (run scripts/build.sh first)"

work=$(mktemp -d)
stage="$work/prefix"
copying=false

# The manifest is kept under a temporary name while it grows, and put in place even when a copy
# fails half-way, so that --uninstall can always take back what was done. It is put in place
# only once written whole and synced to the disk; when that fails, the list stays in the work
# folder and the install fails, saying where.
finish()
{
    if $copying && ! { cp -- "$work/manifest" "$manifest.new" && sync -- "$manifest.new" && mv -f -- "$manifest.new" "$manifest"; }; then
        rm -rf -- "$manifest.new" "$stage"
        echo "install-user.sh: cannot write $manifest (see above); the list of installed files is kept in $work/manifest" >&2
        exit 1
    fi
    rm -rf "$work"
}
trap finish EXIT

# The build's own install rules say what belongs to Kestrun; they are staged here first.
cmake --install "$build" --prefix "$stage" >"$work/log" 2>&1 || {
    sed 's/^/  /' "$work/log" >&2
    fail "installing from '$build' failed: is it fully built? (run scripts/build.sh)"
}

for needed in bin/Kestrun bin/kestrun-render lib/lv2/Kestrun.lv2/manifest.ttl lib/vst3/Kestrun.vst3; do
    [ -e "$stage/$needed" ] || fail "the build in '$build' has no $needed: is it a full build made by scripts/build.sh?"
done

[ -f "$manifest" ] && remove_installed

# Makes a folder and those above it that are missing, noting each one made.
make_folder()
{
    local folder=$1 missing=()

    while [ ! -d "$folder" ]; do
        missing+=("$folder")
        folder=$(dirname "$folder")
    done

    for ((i = ${#missing[@]} - 1; i >= 0; --i)); do
        mkdir -- "${missing[i]}"
        echo "folder ${missing[i]}" >>"$work/manifest"
    done
}

# Copies everything below a staged folder to a target folder, each file under a temporary name
# first, so that a file in use is replaced whole.
copy_tree()
{
    local from=$1 to=$2 file target

    while IFS= read -r -d '' file; do
        target="$to/${file#"$from"/}"
        make_folder "$(dirname "$target")"
        cp -- "$file" "$target.installing"
        chmod "$(stat -c %a "$file")" "$target.installing"
        mv -f -- "$target.installing" "$target"
        echo "file $target" >>"$work/manifest"
    done < <(find "$from" -type f -print0 | sort -z)
}

: >"$work/manifest"
copying=true
make_folder "$(dirname "$manifest")"
copy_tree "$stage/bin" "$home/.local/bin"
for part in applications icons man; do
    copy_tree "$stage/share/$part" "$home/.local/share/$part"
done
copy_tree "$stage/lib/lv2/Kestrun.lv2" "$home/.lv2/Kestrun.lv2"
copy_tree "$stage/lib/vst3/Kestrun.vst3" "$home/.vst3/Kestrun.vst3"

echo "Installed Kestrun $("$home/.local/bin/kestrun-render" --version | cut -d' ' -f2) in $home (scripts/install-user.sh --uninstall removes it)"
case ":$PATH:" in
    *":$home/.local/bin:"*) ;;
    *) echo "Note: $home/.local/bin is not on your PATH; the desktop entry and the shell find Kestrun there once it is." ;;
esac
