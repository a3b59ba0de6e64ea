#!/usr/bin/env bash
# Writes the scenarios' firmware packages with the project's package builder (mkpackage), one
# folder each with its Program.bin: good (newer public version, this board in the list), badcrc
# (the head states a wrong CRC), otherboard (the board is not in the list), sameversion (the
# installed public version), toolong (an image larger than its partition), pastend (an entry
# past the end of the file), near2g, at2g, wrap4g and len4g (entries whose offsets and lengths
# lie near 2^31 and 2^32, where 32-bit arithmetic turns sign or wraps to a small end), custom
# (with a customisation archive), and selfupdate (the program under test as the package's
# updater, from $UPDATE_EXE).
#
# With "bench" as a fifth argument it also writes big8 and big100, whole packages of about 8 and
# 100 MiB for the update's cost.
#
#   tests/vm/packages.sh MKPACKAGE OUT_DIR BOARD_TYPE DEVICE_PUB_VERSION [bench]
set -euo pipefail
MK=${1:?usage: packages.sh MKPACKAGE OUT_DIR BOARD_TYPE DEVICE_PUB_VERSION [bench]}
OUT=${2:?}
BOARD=${3:?}
DEV_PUB=${4:?}
BENCH=${5:-}
# the next public version: the last digit counted up (R1101P01 -> R1101P02)
NEWER=${DEV_PUB%?}$((${DEV_PUB: -1} + 1))
INNER=V2.3.1.2000-$NEWER

# The board's sub-images by index (0 u-boot, 2 config, 3 kernel, 4 program, 5 web and logo, 11
# to 13 the slave board's u-boot, kernel and program), with the whole-chip offsets of the NOR
# board for its flash writer. The program spans the NAND board's two factory-bad blocks.
IMAGES=(
  --image-fill 0:u-boot.bin:204800 --flash-offset 0:0x0
  --image-fill 2:config.img:65536 --flash-offset 2:0xa0000
  --image-fill 3:uImage:1048576 --flash-offset 3:0x270000
  --image-fill 4:program.img:1054720 --flash-offset 4:0x570000
  --image-fill 5:web.img:655360 --flash-offset 5:0x14e0000
  --image-fill 11:slave-u-boot.bin:65536 --flash-offset 11:0x16e0000
  --image-fill 12:slave-uImage:524288 --flash-offset 12:0x1700000
  --image-fill 13:slave-program.img:786432 --flash-offset 13:0x1a00000
)
BOARDS=(--board QRM-N1000-K9 --board "$BOARD" --board QRM-N2000-K0)

pkg() {  # name, mkpackage options
  local name=$1
  shift
  mkdir -p "$OUT/$name"
  "$MK" --inner "$INNER" "${IMAGES[@]}" "$@" "$OUT/$name/Program.bin"
}
rm -rf "$OUT"
pkg good --pub "$NEWER" "${BOARDS[@]}"
pkg badcrc --pub "$NEWER" "${BOARDS[@]}" --bad-crc
pkg otherboard --pub "$NEWER" --board QRM-N1000-K9 --board QRM-N2000-K0
pkg sameversion --pub "$DEV_PUB" "${BOARDS[@]}"
# a web image larger than the NAND board's 5 MiB ActiveX partition
pkg toolong --pub "$NEWER" "${BOARDS[@]}" --image-fill 5:web.img:6291456
# the program's entry reaches past the end of the file
pkg pastend --pub "$NEWER" "${BOARDS[@]}" --entry-length 4:20000000
# Ends past the file that a 32-bit sum or a 32-bit signed offset would put inside it: the
# kernel's entry ends just past 2^31, the program's starts at 2^31, the web image's end wraps
# past 2^32 to 4 KiB, and the program's length is 2^32 - 1.
pkg near2g --pub "$NEWER" "${BOARDS[@]}" --entry-offset 3:0x7ffff000 --entry-length 3:0x2000
pkg at2g --pub "$NEWER" "${BOARDS[@]}" --entry-offset 4:0x80000000
pkg wrap4g --pub "$NEWER" "${BOARDS[@]}" --entry-offset 5:0xfffff000 --entry-length 5:0x2000
pkg len4g --pub "$NEWER" "${BOARDS[@]}" --entry-length 4:0xffffffff
# A customisation archive: the maker's manufacturing file (with the package's serial numbers and
# MAC address, which the device's own replace), configuration info, boot logo and resources.
python3 - "$OUT/custom.zip" <<'PY'
import gzip, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("oem/manuinfo.txt", "DEVICE_SERIAL_NUMBER:PKG-SERIAL-0000\r\nMAC_ADDRESS:00:00:00:00:00:01\r\n"
               "BOARD_SERIAL_NUMBER:PKG-BOARD-0000\r\nMANUFACTURER:Maker of the package\r\n")
    z.writestr("oem/cfginfo.txt", "@@\r\nE_CONFIG_VER:1.00\r\nVENDOR_NAME:Maker\r\n$$\r\n")
    z.writestr("oem/bootlogo_non.gz", gzip.compress(b"boot logo " * 100))
    z.writestr("oem/res.zip", b"resources " * 100)
PY
pkg custom --pub "$NEWER" "${BOARDS[@]}" --image 10:custom.zip:"$OUT/custom.zip"
rm -f "$OUT/custom.zip"

# The program under test as the package's own updater, when the caller names it: the update is
# then written by it as a second stage.
if [ -n "${UPDATE_EXE:-}" ]; then
  pkg selfupdate --pub "$NEWER" "${BOARDS[@]}" --image 8:update:"$UPDATE_EXE"
fi

if [ "$BENCH" = bench ]; then
  # kernel, program and web/logo of about 8 and 100 MiB in all (the NAND board's partitions)
  big() {  # name, kernel, program, web (bytes)
    mkdir -p "$OUT/$1"
    "$MK" --inner "$INNER" --pub "$NEWER" "${BOARDS[@]}" --image-fill 3:uImage:"$2" \
      --image-fill 4:program.img:"$3" --image-fill 5:web.img:"$4" "$OUT/$1/Program.bin"
  }
  big big8 1572864 6291456 524288
  big big100 4194304 98566144 2097152
fi
