#!/usr/bin/env bash
# The VM stages of CI. On x86_64 it boots the simulated recorder twice, as the NAND board of the
# default build (key 0) and as the NOR board of a key-3 build; with --arch armhf it boots the ARM
# recorder once, as the NAND board, with the armhf build's `update` (the shipped device binary)
# and the packages written by the host build's mkpackage. Each boot runs the scenarios of
# scenarios.list that its board takes; the stage fails on any failed scenario.
#
#   tests/vm/ci.sh [KEY0_BUILD_DIR]                           (default: build/host)
#   tests/vm/ci.sh --arch armhf [ARMHF_BUILD_DIR [HOST_BUILD_DIR]]  (build/armhf, build/host)
#
# What is missing is built here.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
HERE=tests/vm
JOBS=${JOBS:-$(nproc)}
ARCH=x86_64
if [ "${1:-}" = --arch ]; then
  ARCH=$2
  shift 2
fi

# build_targets DIR CMAKE_OPTIONS TARGET...: configures and builds the targets missing in DIR.
build_targets() {
  local dir=$1 opts=$2 t missing=
  shift 2
  for t in "$@"; do
    case $t in
    mkpackage) [ -x "$dir/tests/tools/mkpackage" ] || missing="$missing $t" ;;
    *) [ -x "$dir/$t" ] || missing="$missing $t" ;;
    esac
  done
  [ -n "$missing" ] || return 0
  # shellcheck disable=SC2086
  cmake -S . -B "$dir" -DUPDATE_WERROR=ON $opts >/dev/null
  # shellcheck disable=SC2086
  cmake --build "$dir" -j"$JOBS" --target $missing
}

case $ARCH in
x86_64)
  bash "$HERE/install-deps.sh"
  NAND_BUILD=${1:-build/host}
  NAND_BUILD=${NAND_BUILD%/}
  NOR_BUILD=build/vm-nor-key3
  build_targets "$NAND_BUILD" "" update mkpackage
  # one package builder for both boards
  export MKPACKAGE=$(realpath "$NAND_BUILD/tests/tools/mkpackage")
  cmake -S . -B "$NOR_BUILD" -DUPDATE_WERROR=ON -DUPDATE_BOARD_KEY=3 -DUPDATE_TESTS=OFF >/dev/null
  cmake --build "$NOR_BUILD" -j"$JOBS" --target update
  RUNS=("nand nand $NAND_BUILD" "nor nor $NOR_BUILD")
  ;;
armhf)
  bash "$HERE/install-deps.sh" armhf
  ARM_BUILD=${1:-build/armhf}
  ARM_BUILD=${ARM_BUILD%/}
  HOST_BUILD=${2:-build/host}
  HOST_BUILD=${HOST_BUILD%/}
  build_targets "$ARM_BUILD" "-DCMAKE_TOOLCHAIN_FILE=$ROOT/cmake/armhf-toolchain.cmake" update
  # the package builder runs on this machine
  build_targets "$HOST_BUILD" "" mkpackage
  export MKPACKAGE=$(realpath "$HOST_BUILD/tests/tools/mkpackage")
  RUNS=("nand arm-nand $ARM_BUILD")
  ;;
*) echo "ci.sh: unknown architecture $ARCH" >&2; exit 2 ;;
esac

t0=$(date +%s)
status=0
passed=0
failed=0
for run in "${RUNS[@]}"; do
  set -- $run
  console=$3/vm-$2.console
  "$HERE/run.sh" --arch "$ARCH" --board "$1" "$3" >"$console" 2>&1 || status=1
  cat "$console"
  line=$(grep -aE '^[0-9]+ passed, [0-9]+ failed' "$console" | tail -1 | tr -d '\r')
  passed=$((passed + $(echo "$line" | cut -d' ' -f1)))
  failed=$((failed + $(echo "$line" | cut -d' ' -f3)))
done
echo "VM stage ($ARCH): $(($(date +%s) - t0)) s"
echo "$passed passed, $failed failed"
exit $status
