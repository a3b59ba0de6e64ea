#!/usr/bin/env bash
# One command from a fresh clone: installs what it needs (apt-get), builds the program, boots
# the simulated recorder (a QEMU VM with Debian's kernel, NAND flash from nandsim and the
# device's /proc entries) and runs an update on it, showing the console output, the progress
# file and the log as an operator would see them.
#
#   tests/vm/demo.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
PKGS=(build-essential cmake pkg-config libcurl4-openssl-dev libmxml-dev libgtest-dev libgmock-dev)
need=$(for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed' || echo "$p"
done)
if [ -n "$need" ]; then
  $SUDO apt-get update -q
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends $need
fi
bash tests/vm/install-deps.sh

echo "== building the program"
cmake -S . -B build/demo >/dev/null
cmake --build build/demo -j"$(nproc)" --target update mkpackage >/dev/null
echo "== booting the simulated recorder"
exec tests/vm/run.sh --mode demo build/demo
