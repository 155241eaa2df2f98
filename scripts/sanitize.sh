#!/usr/bin/env bash
# Builds everything with clang under AddressSanitizer and UndefinedBehaviorSanitizer into
# build-asan/ and runs the whole test suite there; then builds the stress test under
# ThreadSanitizer into build-tsan/ and runs it. Both are debug builds: the framework's
# assertions and leak detector are on, and a test fails when either reports. The address build
# is also instrumented for libFuzzer, so scripts/fuzz.sh links its targets from the same objects.
set -euo pipefail
cd "$(dirname "$0")/.."
# ccache keys paths relative to the checkout, so a fresh clone anywhere reuses earlier builds.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

configure() {
    local folder=$1 flags=$2
    shift 2
    cmake -S . -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DCMAKE_C_FLAGS_DEBUG="-O1 -g -fno-omit-frame-pointer $flags" \
        -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g -fno-omit-frame-pointer $flags" \
        -DBUILD_TESTING=ON -DKESTRUN_SANITIZE=ON "${launcher[@]}" "$@" >/dev/null
}

# The sanitizer's leak checking stays off: the system's font and X libraries keep caches until
# exit; the framework's leak detector watches our own objects. handle_abort prints where an
# abort was called from.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:handle_abort=1:detect_stack_use_after_return=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS="halt_on_error=1 handle_abort=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp"

if [ "${1:-}" != "--thread-only" ]; then
    configure build-asan "-fsanitize=address,undefined -fno-sanitize-recover=undefined -fsanitize=fuzzer-no-link" -DKESTRUN_FUZZ=ON \
        -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
    cmake --build build-asan
    (cd build-asan && ctest --output-on-failure --timeout 900)
fi

configure build-tsan "-fsanitize=thread" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread"
cmake --build build-tsan --target stress_tests
log=$(mktemp)
trap 'rm -f "$log"' EXIT
build-tsan/tests/stress/stress_tests 2>&1 | tee "$log"
if grep -E "JUCE Assertion failure|Leaked objects detected" "$log"; then
    echo "sanitize.sh: the framework reported the lines above" >&2
    exit 1
fi
