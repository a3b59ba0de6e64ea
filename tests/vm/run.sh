#!/usr/bin/env bash
# Boots the simulated recorder with the `update` of a build and runs the scenarios in it.
#
#   tests/vm/run.sh [options] BUILD_DIR
#     --board nand|nor   board to simulate (default nand; nor needs a -DUPDATE_BOARD_KEY=3 build)
#     --mode test|bench|demo|shell   (default test)
#     --only NAME[,NAME] run only these scenarios
#     --all              run every scenario file, also those not yet in scenarios.list
#     --verbose          show the output of passing scenarios too
#     --delays           nandsim with chip-like erase and program times
#     --bench tools|update  what bench mode measures (default tools)
#     --timeout SECONDS  limit for the whole boot (default 600)
#
# The test packages are written by the package builder BUILD_DIR/tests/tools/mkpackage (or
# $MKPACKAGE): build the targets update and mkpackage.
#
# Prints the guest console and ends with the guest's "N passed, N failed"; the exit status is 0
# only when qemu reports a pass through isa-debug-exit.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)

BOARD=nand MODE=test ONLY= ALL=0 VERBOSE=0 LIMIT=600 DELAYS=0 BENCH=tools
while [ $# -gt 1 ]; do
  case $1 in
  --board) BOARD=$2; shift 2 ;;
  --mode) MODE=$2; shift 2 ;;
  --only) ONLY=$2; shift 2 ;;
  --all) ALL=1; shift ;;
  --verbose) VERBOSE=1; shift ;;
  --delays) DELAYS=1; shift ;;
  --bench) BENCH=$2; shift 2 ;;
  --timeout) LIMIT=$2; shift 2 ;;
  *) echo "run.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
BUILD=${1:?usage: tests/vm/run.sh [options] BUILD_DIR}
BUILD=$(cd "$BUILD" && pwd)
[ -x "$BUILD/update" ] || { echo "run.sh: no $BUILD/update" >&2; exit 2; }
MKPACKAGE=${MKPACKAGE:-$BUILD/tests/tools/mkpackage}
[ -x "$MKPACKAGE" ] || { echo "run.sh: no $MKPACKAGE (cmake --build $BUILD --target mkpackage)" >&2; exit 2; }
command -v qemu-system-x86_64 >/dev/null || { echo "run.sh: apt-get install qemu-system-x86" >&2; exit 2; }

OUT=$BUILD/vm-$BOARD
mkdir -p "$OUT"
t0=$(date +%s.%N)
. "$HERE/guest/board.sh"  # identity constants for the test packages
# The update's cost needs the big packages, and room for a 100 MiB package next to the chip.
MEM=512 BIG=
if [ "$MODE" = bench ] && [ "$BENCH" = update ]; then MEM=1024 BIG=bench; fi
UPDATE_EXE="$BUILD/update" "$HERE/packages.sh" "$MKPACKAGE" "$OUT/pkg" "$BOARD_TYPE" "$DEV_PUB" $BIG
"$HERE/build.sh" "$BUILD/update" "$OUT" "$OUT/pkg"
t1=$(date +%s.%N)

APPEND="console=ttyS0 panic=-1 quiet rdinit=/init vmboard=$BOARD vmmode=$MODE"
[ -n "$ONLY" ] && APPEND="$APPEND vmonly=$ONLY"
[ "$ALL" = 1 ] && APPEND="$APPEND vmall=1"
[ "$VERBOSE" = 1 ] && APPEND="$APPEND vmverbose=1"
[ "$DELAYS" = 1 ] && APPEND="$APPEND vmdelays=1"
[ "$MODE" = bench ] && APPEND="$APPEND vmbench=$BENCH"

QEMU=(qemu-system-x86_64 -accel tcg -m $MEM -smp 2 -nographic -no-reboot -nic none
  -kernel "$OUT/vmlinux" -initrd "$OUT/initrd.cpio" -append "$APPEND"
  -device isa-debug-exit,iobase=0xf4,iosize=0x04)
if [ "$MODE" = shell ]; then
  exec "${QEMU[@]}"
fi
set +e
timeout -k 5 "$LIMIT" "${QEMU[@]}" </dev/null 2>&1 | tee "$OUT/console.log"
rc=${PIPESTATUS[0]}
set -e
t2=$(date +%s.%N)
printf 'vm(%s): image %.1f s, boot and scenarios %.1f s, qemu status %s\n' "$BOARD" \
  "$(echo "$t1 - $t0" | bc)" "$(echo "$t2 - $t1" | bc)" "$rc"
if [ "$MODE" = test ] && ! grep -qaE '^[0-9]+ passed, [0-9]+ failed' "$OUT/console.log"; then
  echo "vm($BOARD): no summary from the guest (status $rc)"
  echo "0 passed, 1 failed"
fi
[ "$rc" = 1 ]
