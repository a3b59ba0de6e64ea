#!/usr/bin/env bash
# Short bounded runs of the libFuzzer targets: a fixed number of runs each, capped in time, from
# small seed corpora made here. Any crash or sanitizer report fails the run.
#   fuzz/run-fuzz.sh FUZZ_BUILD_DIR MKPACKAGE
set -euo pipefail
BUILD=$1
MKPACKAGE=$2
WORK=$(mktemp -d /tmp/fuzz.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

mkdir -p "$WORK/version" "$WORK/table"
printf 'R2118P02\nR2118C00123' >"$WORK/version/short-compare"
printf 'B0203P01L05C12345\nA' >"$WORK/version/tail"
printf 'R1234L02P05\nR1234T' >"$WORK/version/bad-order"
printf 'R1234C12345XYZ\nF0000P99L99' >"$WORK/version/trailing"
"$MKPACKAGE" --image-fill 0:u-boot:100 --image-fill 3:uImage:300 --image-fill 4:program:200 "$WORK/table/valid"
"$MKPACKAGE" --count 15 "$WORK/table/count15"
"$MKPACKAGE" --image-fill 8:update:50 --past-end 8:10 "$WORK/table/past-end"
"$MKPACKAGE" --image-fill 2:config:10 --count 3 --truncate 2300 "$WORK/table/short-table"

# run TARGET RUNS CORPUS MAX_LEN; a failing input is kept in $BUILD/fuzz-artifacts/.
mkdir -p "$BUILD/fuzz-artifacts"
run() {
  echo "-- $1: $2 runs"
  if ! ASAN_OPTIONS=detect_leaks=1 "$BUILD/fuzz/$1" -runs="$2" -max_total_time=25 -max_len="$4" \
      -artifact_prefix="$BUILD/fuzz-artifacts/$1-" "$WORK/$3" >"$WORK/$1.log" 2>&1; then
    cat "$WORK/$1.log"
    echo "fuzz target $1 failed"
    exit 1
  fi
  grep -E '^Done' "$WORK/$1.log"
}
run version_fuzz 300000 version 64
run table_reader_fuzz 20000 table 8192
