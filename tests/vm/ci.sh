#!/usr/bin/env bash
# The VM stage of CI: boots the simulated recorder twice, as the NAND board of the default build
# (key 0) and as the NOR board of a key-3 build, runs the scenarios of scenarios.list in each and
# fails on any failed scenario.
#
#   tests/vm/ci.sh [KEY0_BUILD_DIR]   (default: build/host, built here when missing)
set -euo pipefail
cd "$(dirname "$0")/../.."
HERE=tests/vm
JOBS=$(nproc)

bash "$HERE/install-deps.sh"

NAND_BUILD=${1:-build/host}
NAND_BUILD=${NAND_BUILD%/}
NOR_BUILD=build/vm-nor-key3
if [ ! -x "$NAND_BUILD/update" ] || [ ! -x "$NAND_BUILD/tests/tools/mkpackage" ]; then
  cmake -S . -B "$NAND_BUILD" -DUPDATE_WERROR=ON >/dev/null
  cmake --build "$NAND_BUILD" -j"$JOBS" --target update mkpackage
fi
# one package builder for both boards
export MKPACKAGE=$(realpath "$NAND_BUILD/tests/tools/mkpackage")
cmake -S . -B "$NOR_BUILD" -DUPDATE_WERROR=ON -DUPDATE_BOARD_KEY=3 -DUPDATE_TESTS=OFF >/dev/null
cmake --build "$NOR_BUILD" -j"$JOBS" --target update

t0=$(date +%s)
status=0
passed=0
failed=0
for run in "nand $NAND_BUILD" "nor $NOR_BUILD"; do
  set -- $run
  "$HERE/run.sh" --board "$1" "$2" >"$2/vm-$1.console" 2>&1 || status=1
  cat "$2/vm-$1.console"
  line=$(grep -aE '^[0-9]+ passed, [0-9]+ failed' "$2/vm-$1.console" | tail -1 | tr -d '\r')
  passed=$((passed + $(echo "$line" | cut -d' ' -f1)))
  failed=$((failed + $(echo "$line" | cut -d' ' -f3)))
done
echo "VM stage: $(($(date +%s) - t0)) s"
echo "$passed passed, $failed failed"
exit $status
