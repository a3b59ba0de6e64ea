#!/usr/bin/env bash
# Short bounded runs of the libFuzzer targets: a fixed number of runs each, capped in time, from
# small seed corpora made here. Any crash or sanitizer report fails the run.
#   fuzz/run-fuzz.sh FUZZ_BUILD_DIR MKPACKAGE
set -euo pipefail
BUILD=$1
MKPACKAGE=$2
HERE=$(cd "$(dirname "$0")" && pwd)
WORK=$(mktemp -d /tmp/fuzz.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

mkdir -p "$WORK/version" "$WORK/table" "$WORK/head"
printf 'R2118P02\nR2118C00123' >"$WORK/version/short-compare"
printf 'B0203P01L05C12345\nA' >"$WORK/version/tail"
printf 'R1234L02P05\nR1234T' >"$WORK/version/bad-order"
printf 'R1234C12345XYZ\nF0000P99L99' >"$WORK/version/trailing"
"$MKPACKAGE" --image-fill 0:u-boot:100 --image-fill 3:uImage:300 --image-fill 4:program:200 "$WORK/table/valid"
"$MKPACKAGE" --count 15 "$WORK/table/count15"
"$MKPACKAGE" --image-fill 8:update:50 --past-end 8:10 "$WORK/table/past-end"
"$MKPACKAGE" --image-fill 2:config:10 --count 3 --truncate 2300 "$WORK/table/short-table"
# Head and list seeds: the first 2048 bytes of packages, then a board type.
"$MKPACKAGE" --inner I1 --pub R1013P01 --board NVR-A --board NVR-B "$WORK/head/pkg"
head -c 2048 "$WORK/head/pkg" >"$WORK/head/normal" && printf 'NVR-B' >>"$WORK/head/normal"
"$MKPACKAGE" --fill-head --fill-list "$WORK/head/full-pkg"
head -c 2048 "$WORK/head/full-pkg" >"$WORK/head/full" && printf 'X' >>"$WORK/head/full"
rm -f "$WORK/head/pkg" "$WORK/head/full-pkg"
# Capability files.
mkdir -p "$WORK/devcap" "$WORK/manu" "$WORK/zip"
printf '<?xml version="1.0"?>\n<DevCap><ACustomCfg SupportLanguage="3"/><CurLanguage>1</CurLanguage></DevCap>\n' \
  >"$WORK/devcap/both"
printf '<DevCap>\n <Deep><CurLanguage> 4294967297 </CurLanguage></Deep>\n <ACustomCfg SupportLanguage="-1"/>\n</DevCap>' \
  >"$WORK/devcap/nested"
printf '<DevCap><CurLanguage>EN</CurLanguage><!-- c --><![CDATA[x]]></DevCap>' >"$WORK/devcap/text"
# Manufacturing files: two bytes of nvram length, the nvram entry, then the package's file.
nvram='DEVICE_SERIAL_NUMBER:D1\nMAC_ADDRESS:00:11\r\nBOARD_SERIAL_NUMBER:B1\n'
printf '\x3b\x00'"$nvram"'A:1\r\nMAC_ADDRESS:x\n::BOARD_SERIAL_NUMBER\nDEVICE_SERIAL_NUMBER:z' >"$WORK/manu/keys"
printf '\x05\x00HW:1\nA\0B:1\n\0MAC_ADDRESS:1\n:::\n' >"$WORK/manu/plain"
# Customisation archives, made by the tests' own archive writer.
hex() { printf %s "$1" | od -An -tx1 | tr -d ' \n'; }
python3 "$HERE/../tests/support/make_zip.py" "$WORK/zip/four" "40755:$(hex oem/):" \
  "100644:$(hex oem/manuinfo.txt):$(hex 'MAC_ADDRESS:1')" "100644:$(hex oem/cfginfo.txt):$(hex '@@')" \
  "100644:$(hex oem/res.zip):00"
python3 "$HERE/../tests/support/make_zip.py" "$WORK/zip/refused" "120777:$(hex oem/link):$(hex /etc)" \
  "100644:$(hex oem/x):00:$(hex ../y)"

# run TARGET RUNS CORPUS MAX_LEN [LSAN_SUPPRESSIONS]; a failing input is kept in
# $BUILD/fuzz-artifacts/.
mkdir -p "$BUILD/fuzz-artifacts"
run() {
  echo "-- $1: $2 runs"
  if ! ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=${5:+suppressions=$5} "$BUILD/fuzz/$1" -runs="$2" -max_total_time=25 -max_len="$4" \
      -artifact_prefix="$BUILD/fuzz-artifacts/$1-" "$WORK/$3" >"$WORK/$1.log" 2>&1; then
    cat "$WORK/$1.log"
    echo "fuzz target $1 failed"
    exit 1
  fi
  grep -E '^Done' "$WORK/$1.log"
}
run version_fuzz 300000 version 64
run table_reader_fuzz 20000 table 8192
run head_list_fuzz 100000 head 2200
run devcap_fuzz 20000 devcap 1024 "$HERE/mxml-leak.supp"
run manu_info_fuzz 50000 manu 2048
run custom_archive_fuzz 50000 zip 4096
