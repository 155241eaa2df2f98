#!/usr/bin/env bash
# Configures and builds everything into build/ (Release); later runs rebuild incrementally.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON >/dev/null
cmake --build build
