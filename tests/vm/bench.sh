#!/usr/bin/env bash
# Benchmarks in the VM, figures only: the whole update's cost on nandsim with chip-like delays
# (wall time against the same work with the stock tools, and the updater's memory for an 8 and a
# 100 MiB package); then the built-in flashcp and flash_eraseall against mtd-utils' flashcp and
# `flash_erase DEV 0 0` on the same devices and image sizes (8 MiB copies, the whole program
# partition or chip erased), and the start-up of each alone, as wall-time ratios (built-in /
# mtd-utils; below 1 is faster). Boots four times: the update's cost, then nandsim without and with delays, and mtdram.
#
#   tests/vm/bench.sh BUILD_DIR
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=${1:?usage: tests/vm/bench.sh BUILD_DIR}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$HERE/run.sh" --board nand --mode bench --delays --bench update --timeout 900 "$BUILD" >>"$out" 2>&1 || true
for cfg in "nand" "nand --delays" "nor"; do
  set -- $cfg
  "$HERE/run.sh" --board "$1" --mode bench ${2:-} "$BUILD" >>"$out" 2>&1 || true
done
grep -a 'bench:\|failed (status' "$out" | tr -d '\r'
