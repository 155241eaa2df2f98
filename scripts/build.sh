#!/usr/bin/env bash
# Configures and builds everything into build/ (Release); later runs rebuild incrementally.
set -euo pipefail
cd "$(dirname "$0")/.."
# ccache keys paths relative to the checkout, so a fresh clone anywhere reuses earlier builds.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
launcher=()
# ccache, when present, spares a machine that built before compiling the JUCE modules again.
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON "${launcher[@]}" >/dev/null
cmake --build build
