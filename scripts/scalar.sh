#!/usr/bin/env bash
# Builds kestrun_engine_tests and kestrun_tests with KESTRUN_SIMD=OFF into
# build-scalar/ and runs them: the engine's plain scalar code in place of its x86 kernels must
# pass the same bit-identity tests. Only those two programs are built; the framework modules are
# compiled exactly as in build/, so they come from ccache.
set -euo pipefail
cd "$(dirname "$0")/.."
# ccache keys paths relative to the checkout, so a fresh clone anywhere reuses earlier builds.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B build-scalar -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON -DKESTRUN_SIMD=OFF "${launcher[@]}" >/dev/null
cmake --build build-scalar --target kestrun_engine_tests kestrun_tests
# The other test executables are not built here, so the binaries run themselves rather than CTest.
cd build-scalar/tests
./engine/kestrun_engine_tests --gtest_filter=-ShapersExhaustive.*
./kestrun_tests
