#!/usr/bin/env bash
# Builds the libFuzzer targets in build-asan/ (the address and undefined-behaviour debug build
# that scripts/sanitize.sh makes) and runs each one from its seed corpus in fuzz/corpus/ for a
# fixed number of runs with a fixed seed, so that a run can be repeated. What the fuzzer finds on
# the way goes to a scratch folder, not into the repository; a crash, a sanitizer report, one
# allocation over 512 MB or an input taking over 10 s fails the run; the input that did it is kept
# in build-asan/fuzz/findings/. Each target stops after 5 minutes at the latest. A failed
# assertion or a leak the framework reports fails the run too.
set -euo pipefail
cd "$(dirname "$0")/.."
# ccache keys paths relative to the checkout, so a fresh clone anywhere reuses earlier builds.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1

if [ ! -f build-asan/build.ninja ]; then
    echo "fuzz.sh: run scripts/sanitize.sh first; it configures build-asan/" >&2
    exit 1
fi

targets=(fuzz_state_block fuzz_midi fuzz_settings fuzz_impulse_response fuzz_render_input fuzz_render_arguments fuzz_xml_round_trip fuzz_capture)
runs=${KESTRUN_FUZZ_RUNS:-50000}

cmake --build build-asan --target "${targets[@]}"

export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
findings=$PWD/build-asan/fuzz/findings
mkdir -p "$findings"

for target in "${targets[@]}"; do
    corpus="$scratch/${target#fuzz_}"
    mkdir -p "$corpus"
    cp fuzz/corpus/"${target#fuzz_}"/* "$corpus"/
    echo "== $target: $runs runs"
    # Command lines are short; files get room for a few headers and some audio. The engine's
    # loader threads make coverage, and so the path a run takes, vary a little between runs;
    # the time bound keeps a run that wanders into a slow corner of a reader within CI's time.
    maxLength=65536
    [ "$target" = fuzz_render_arguments ] && maxLength=4096
    log="$scratch/$target.log"
    status=0
    (cd "$scratch" && "$OLDPWD/build-asan/fuzz/$target" "$corpus" -runs="$runs" -seed=1 -max_len="$maxLength" \
        -timeout=10 -max_total_time=300 -malloc_limit_mb=512 -rss_limit_mb=2048 -artifact_prefix="$findings/$target-" \
        -print_final_stats=1 >"$log" 2>&1) || status=$?
    tail -n 12 "$log"
    if grep -E -m 5 "JUCE Assertion failure|Leaked objects detected" "$log"; then
        echo "fuzz.sh: $target: the framework reported the lines above" >&2
        status=1
    fi
    [ "$status" -eq 0 ] || exit "$status"
done
