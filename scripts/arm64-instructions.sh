#!/usr/bin/env bash
# A measure of the aarch64 build's speed where no ARM machine is at hand: the instructions that
# kestrun-render executes under qemu-aarch64 for 10 s of a plucked take (48 kHz stereo,
# 128-sample blocks), in the NEON build (build-arm64/, from scripts/cross-arm64.sh) and in a
# scalar one (build-arm64-scalar/, KESTRUN_SIMD=OFF, built here). A 10 ms render gives the start
# and the file handling, which are taken off. Run it by hand; it prints a table.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
toolchain="$PWD/cmake/aarch64-linux-gnu.cmake"

[ -f build-arm64/build.ninja ] || cmake -S . -B build-arm64 -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$toolchain" "${launcher[@]}" >/dev/null
cmake --build build-arm64 --target kestrun-render
cmake -S . -B build-arm64-scalar -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DKESTRUN_SIMD=OFF \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" "${launcher[@]}" >/dev/null
cmake --build build-arm64-scalar --target kestrun-render

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -O2 -shared -fPIC -o "$work/libcount.so" bench/qemu/InstructionCount.c

python3 - "$work" <<'PYTHON'
import math, struct, sys
def write(path, seconds, rate=48000):
    frames = int(seconds * rate)
    data = bytearray()
    for i in range(frames):
        t = (i % 12000) / rate
        f = (82.41, 110.0, 146.83, 196.0)[(i // 12000) % 4]
        v = sum(math.sin(2 * math.pi * f * h * t) * math.exp(-t * (3 + h)) / h for h in range(1, 7)) * 0.3
        data += struct.pack("<ff", v, 0.8 * v)
    fmt = struct.pack("<HHIIHH", 3, 2, rate, rate * 8, 8, 32)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data)
    return
write(sys.argv[1] + "/take.wav", 10.0)
write(sys.argv[1] + "/short.wav", 0.01)
response = [math.exp(-i / 2400.0) * math.sin(i * 0.7) for i in range(24000)]
fmt = struct.pack("<HHIIHH", 3, 1, 48000, 48000 * 4, 4, 32)
data = struct.pack(f"<{len(response)}f", *response)
with open(sys.argv[1] + "/response.wav", "wb") as f:
    f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data)
PYTHON

count() {
    local build=$1 input=$2
    shift 2
    qemu-aarch64 -plugin "$work/libcount.so,out=$work/count" \
        "$build/tools/render/kestrun-render" --block 128 "$@" "$work/$input" "$work/out.wav" >/dev/null
    cat "$work/count"
}

printf '%-34s %16s %16s %8s\n' "10 s, 48 kHz stereo" "scalar" "NEON" "ratio"
for case in "linear" "low-latency" "linear, 0.5 s response"; do
    options=(--oversampling "${case%%,*}")
    [[ "$case" == *response* ]] && options+=(--ir "$work/response.wav")
    declare -A per_second=()
    for build in build-arm64-scalar build-arm64; do
        whole=$(count "$build" take.wav "${options[@]}")
        start=$(count "$build" short.wav "${options[@]}")
        per_second[$build]=$(( (whole - start) * 100 / 999 ))
    done
    scalar=${per_second[build-arm64-scalar]} neon=${per_second[build-arm64]}
    printf '%-34s %16s %16s %8s\n' "$case, per second of audio" "$scalar" "$neon" "$(awk -v s="$scalar" -v n="$neon" 'BEGIN { printf "%.2f", s / n }')"
done
