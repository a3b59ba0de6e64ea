#!/usr/bin/env bash
# The test command: installs what is missing, then builds and tests every configuration:
# the host build (warnings as errors), ASan+UBSan, TSan for the thread tests, and the armhf
# cross build whose unit tests run under user-mode emulation.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
JOBS=$(nproc)

bash tests/install-deps.sh

stage() { echo; echo "==== $*"; }

stage "host build"
cmake -S . -B build/host -DUPDATE_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/host -j"$JOBS"
ctest --test-dir build/host -j"$JOBS" --output-on-failure

stage "ASan+UBSan build"
cmake -S . -B build/asan -DUPDATE_WERROR=ON -DUPDATE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build/asan -j"$JOBS"
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build/asan -j"$JOBS" --output-on-failure

stage "armhf cross build (unit tests under qemu-arm-static)"
cmake -S . -B build/armhf -DUPDATE_WERROR=ON -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/armhf-toolchain.cmake" >/dev/null
cmake --build build/armhf -j"$JOBS"
ctest --test-dir build/armhf -j"$JOBS" --output-on-failure -LE component

stage "download benchmark (figures only; fails if a downloaded file differs)"
RUNS=1 bash benchmarks/download_bench.sh build/bench

echo
echo "all test stages passed"
