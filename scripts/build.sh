#!/usr/bin/env bash
# Configures and builds everything into build/ (Release); later runs rebuild incrementally.
set -euo pipefail
cd "$(dirname "$0")/.."
launcher=()
# ccache, when present, lets a fresh clone on a machine that built before skip the JUCE modules.
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON "${launcher[@]}" >/dev/null
cmake --build build
