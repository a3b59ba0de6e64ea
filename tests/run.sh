#!/usr/bin/env bash
# The test command: installs what is missing, then builds and tests every configuration:
# the host build (warnings as errors), its unit tests again shuffled in one process per folder,
# the system-test VM, ASan+UBSan, the fuzz targets, TSan for the thread tests, the armhf cross
# build whose unit tests run under user-mode emulation and whose program then runs in the ARM
# system-test VM, and the benchmarks (figures only; the VM ones included).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
JOBS=$(nproc)

bash tests/install-deps.sh

# The tests talk to their own servers on loopback and in private namespaces: a proxy from the
# environment (needed perhaps for apt) must not take their requests.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY ftp_proxy FTP_PROXY
export no_proxy="*" NO_PROXY="*"

stage() { echo; echo "==== $*"; }

stage "host build"
cmake -S . -B build/host -DUPDATE_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/host -j"$JOBS"
ctest --test-dir build/host -j"$JOBS" --output-on-failure

stage "unit tests in one process per folder, in random order"
# ctest runs every test in a process of its own; here each folder's tests share one process and
# run shuffled, so that no test depends on another's leftovers or order. A failing order is
# repeated with the seed printed here.
SEED=${UPDATE_TEST_SEED:-$(( $(date +%s) % 99999 + 1 ))}
echo "shuffle seed $SEED (UPDATE_TEST_SEED=$SEED repeats this order)"
for suite in build/host/tests/*_tests; do
  # The component tests share servers per suite and run under ctest alone.
  [ "$(basename "$suite")" = component_tests ] && continue
  echo "$suite"
  "$suite" --gtest_shuffle --gtest_random_seed="$SEED" --gtest_brief=1
done

stage "system-test VM (the shipped program on a simulated recorder)"
bash tests/vm/ci.sh build/host

stage "ASan+UBSan build"
cmake -S . -B build/asan -DUPDATE_WERROR=ON -DUPDATE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build/asan -j"$JOBS"
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build/asan -j"$JOBS" --output-on-failure

stage "libFuzzer targets (clang, bounded runs)"
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DUPDATE_WERROR=ON -DUPDATE_FUZZ=ON -DUPDATE_TESTS=OFF >/dev/null
cmake --build build/fuzz -j"$JOBS"
bash fuzz/run-fuzz.sh build/fuzz build/host/tests/tools/mkpackage

stage "CRC benchmark (figures only; fails if the fast CRC differs from the reference)"
cmake -S . -B build/bench -DUPDATE_WERROR=ON -DUPDATE_BENCHMARKS=ON -DUPDATE_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/bench -j"$JOBS" --target crc_bench
build/bench/benchmarks/crc_bench | tail -n 3

stage "TSan build (worker, watch and progress tests)"
cmake -S . -B build/tsan -DUPDATE_WERROR=ON -DUPDATE_TSAN=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build/tsan -j"$JOBS" --target update_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build/tsan -j"$JOBS" --output-on-failure -R '^(WorkerTest|WatchTest|ProgressTest)\.'
# A whole run whose pass waits for a second stage: the watch's stall pause across the threads.
cmake --build build/tsan -j"$JOBS" --target flash_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build/tsan -j"$JOBS" --output-on-failure -R '^SecondStageWatchTest\.'
# The check-only runs end to end: the front end, the worker and the fetch on their two threads.
cmake --build build/tsan -j"$JOBS" --target component_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build/tsan -j"$JOBS" --output-on-failure -R '^CheckRunTest\.'

stage "armhf cross build (unit tests under qemu-arm-static)"
cmake -S . -B build/armhf -DUPDATE_WERROR=ON -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/armhf-toolchain.cmake" >/dev/null
cmake --build build/armhf -j"$JOBS"
ctest --test-dir build/armhf -j"$JOBS" --output-on-failure -LE component

stage "ARM simulated recorder (the shipped armhf program on an ARM kernel with kernel MTD)"
bash tests/vm/ci.sh --arch armhf build/armhf build/host

stage "VM benchmarks (figures only): the whole update against its floor, the updater's memory, the flash tools"
bash tests/vm/bench.sh build/host

stage "download benchmark (figures only; fails if a downloaded file differs)"
RUNS=1 bash benchmarks/download_bench.sh build/bench

echo
echo "all test stages passed"
