#!/usr/bin/env bash
# Boots the simulated recorder with the `update` of a build and runs the scenarios in it.
#
#   tests/vm/run.sh [options] BUILD_DIR
#     --arch x86_64|armhf  the guest: an x86_64 one (the default), or an ARM one (qemu's virt
#                        board with a Cortex-A15) for the `update` of an armhf build; the ARM
#                        kernel has no mtdram, so it plays the NAND board only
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
# $MKPACKAGE, which an armhf build needs: the builder runs on this machine): build the targets
# update and mkpackage.
#
# Prints the guest console and ends with the guest's "N passed, N failed"; the exit status is 0
# only when the guest reports a pass: the x86_64 guest through isa-debug-exit (qemu's status 1),
# the ARM guest, which has no such device, in a verdict file on a 9p share before it powers off.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)

ARCH=x86_64 BOARD=nand MODE=test ONLY= ALL=0 VERBOSE=0 LIMIT=600 DELAYS=0 BENCH=tools
while [ $# -gt 1 ]; do
  case $1 in
  --arch) ARCH=$2; shift 2 ;;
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
case $ARCH in
x86_64) QEMU_BIN=qemu-system-x86_64 QEMU_PKG=qemu-system-x86 TTY=ttyS0 NAME=$BOARD ;;
armhf) QEMU_BIN=qemu-system-arm QEMU_PKG=qemu-system-arm TTY=ttyAMA0 NAME=arm-$BOARD
  [ "$BOARD" = nand ] || { echo "run.sh: the ARM guest plays the NAND board only" >&2; exit 2; } ;;
*) echo "run.sh: unknown architecture $ARCH" >&2; exit 2 ;;
esac
command -v $QEMU_BIN >/dev/null || { echo "run.sh: apt-get install $QEMU_PKG" >&2; exit 2; }

OUT=$BUILD/vm-$NAME
mkdir -p "$OUT"
t0=$(date +%s.%N)
. "$HERE/guest/board.sh"  # identity constants for the test packages
# The update's cost needs the big packages, and room for a 100 MiB package next to the chip.
MEM=512 BIG=
if [ "$MODE" = bench ] && [ "$BENCH" = update ]; then MEM=1024 BIG=bench; fi
UPDATE_EXE="$BUILD/update" "$HERE/packages.sh" "$MKPACKAGE" "$OUT/pkg" "$BOARD_TYPE" "$DEV_PUB" $BIG
"$HERE/build.sh" --arch "$ARCH" "$BUILD/update" "$OUT" "$OUT/pkg"
t1=$(date +%s.%N)

APPEND="console=$TTY panic=-1 quiet rdinit=/init vmboard=$BOARD vmmode=$MODE"
[ -n "$ONLY" ] && APPEND="$APPEND vmonly=$ONLY"
[ "$ALL" = 1 ] && APPEND="$APPEND vmall=1"
[ "$VERBOSE" = 1 ] && APPEND="$APPEND vmverbose=1"
[ "$DELAYS" = 1 ] && APPEND="$APPEND vmdelays=1"
[ "$MODE" = bench ] && APPEND="$APPEND vmbench=$BENCH"

if [ "$ARCH" = x86_64 ]; then
  QEMU=(qemu-system-x86_64 -accel tcg -device isa-debug-exit,iobase=0xf4,iosize=0x04)
else
  # The guest writes "pass" or "fail" into the share and powers off (qemu then exits with 0).
  SHARE=$OUT/share
  rm -rf "$SHARE" && mkdir -p "$SHARE"
  APPEND="$APPEND vmexit=share"
  QEMU=(qemu-system-arm -M virt -cpu cortex-a15
    -fsdev local,id=vmshare,path="$SHARE",security_model=none
    -device virtio-9p-device,fsdev=vmshare,mount_tag=vmshare)
fi
QEMU+=(-m $MEM -smp 2 -nographic -no-reboot -nic none
  -kernel "$OUT/kernel" -initrd "$OUT/initrd.cpio" -append "$APPEND")
if [ "$MODE" = shell ]; then
  exec "${QEMU[@]}"
fi
set +e
timeout -k 5 "$LIMIT" "${QEMU[@]}" </dev/null 2>&1 | tee "$OUT/console.log"
rc=${PIPESTATUS[0]}
set -e
t2=$(date +%s.%N)
if [ "$ARCH" = x86_64 ]; then
  [ "$rc" = 1 ] && verdict=pass || verdict=fail
else
  verdict=$(cat "$SHARE/verdict" 2>/dev/null || echo none)
  [ "$rc" = 0 ] || verdict="fail (qemu status $rc)"
fi
printf 'vm(%s): image %.1f s, boot and scenarios %.1f s, qemu status %s, verdict %s\n' "$NAME" \
  "$(echo "$t1 - $t0" | bc)" "$(echo "$t2 - $t1" | bc)" "$rc" "$verdict"
if [ "$MODE" = test ] && ! grep -qaE '^[0-9]+ passed, [0-9]+ failed' "$OUT/console.log"; then
  echo "vm($NAME): no summary from the guest (status $rc)"
  echo "0 passed, 1 failed"
fi
[ "$verdict" = pass ]
