#!/usr/bin/env bash
# Benchmark in the VM: the built-in flashcp and flash_eraseall against mtd-utils' flashcp and
# `flash_erase DEV 0 0` on the same devices and image sizes (32 MiB on nandsim, 8 MiB on
# mtdram), as wall-time ratios (built-in / mtd-utils; below 1 is faster). Boots three times:
# nandsim without and with chip-like delays, and mtdram.
#
#   tests/vm/bench.sh BUILD_DIR
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=${1:?usage: tests/vm/bench.sh BUILD_DIR}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for cfg in "nand" "nand --delays" "nor"; do
  set -- $cfg
  "$HERE/run.sh" --board "$1" --mode bench ${2:-} "$BUILD" >>"$out" 2>&1 || true
done
grep -a 'bench:\|failed (status' "$out" | tr -d '\r'
