#!/usr/bin/env bash
# Cross-builds Kestrun for 64-bit ARM Linux into build-arm64/ (Release) with Debian's cross
# compiler and arm64 libraries (scripts/setup.sh --cross installs them): the engine, kestrun-render, the
# LV2 plug-in and the test programs. Then it runs the tests under qemu-aarch64 (among them the
# renders against build/'s native kestrun-render). With --package it also builds the app and the
# VST3 and makes the arm64 Debian package, which lintian checks; with --no-tests it only builds.
set -euo pipefail
cd "$(dirname "$0")/.."
run_tests=1 make_package=0
for option in "$@"; do
    case "$option" in
        --no-tests) run_tests=0 ;;
        --package) make_package=1 ;;
        *) echo "usage: $0 [--no-tests] [--package]" >&2; exit 2 ;;
    esac
done
scripts/setup.sh --cross
# ccache keys paths relative to the checkout, so a fresh clone anywhere reuses earlier builds.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

# The native kestrun-render whose renders the cross-built one must match.
if [ ! -f build/build.ninja ]; then
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON "${launcher[@]}" >/dev/null
fi
cmake --build build --target kestrun-render

cmake -S . -B build-arm64 -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake" \
    -DKESTRUN_NATIVE_RENDER="$PWD/build/tools/render/kestrun-render" "${launcher[@]}" >/dev/null
# What the tests need, not the whole tree: the app, the VST3 and the benchmarks cost minutes more.
cmake --build build-arm64 --target kestrun-render kestrun_engine_tests kestrun_tests kestrun_render_tests kestrun_shaper_values Kestrun_LV2
if [ "$run_tests" -eq 1 ]; then
    # The captures' reference renders take minutes each under qemu; the native and scalar
    # builds run them.
    (cd build-arm64 && ctest --output-on-failure --timeout 900 --parallel 2 -E CaptureReference)
fi
[ "$make_package" -eq 1 ] || exit 0
cmake --build build-arm64

# The package, as tests/install checks the native one: lintian lists every finding, only errors
# fail.
version=$(sed -n 's/^project(Kestrun VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
rm -rf build-arm64/package
(cd build-arm64 && cpack -G DEB -B "$PWD/package" >package.log 2>&1) || { cat build-arm64/package.log; exit 1; }
package=build-arm64/package/kestrun_${version}_arm64.deb
[ -f "$package" ] || { echo "cpack made no $(basename "$package"): $(ls build-arm64/package)"; exit 1; }
[ "$(dpkg-deb -f "$package" Architecture)" = arm64 ] || { echo "$package is not for arm64"; exit 1; }
lintian --fail-on error --tag-display-limit 0 "$package"
# The app, kestrun-render and both plug-ins, each built for the target.
contents=$(mktemp -d)
trap 'rm -rf "$contents"' EXIT
dpkg-deb -x "$package" "$contents"
programs=$(find "$contents" -type f -exec file {} + | grep ELF)
[ "$(grep -c "ARM aarch64" <<<"$programs")" -eq 4 ] && ! grep -v "ARM aarch64" <<<"$programs" ||
    { echo "the package's programs are not the four for arm64: $programs"; exit 1; }
echo "made $package"
