#!/usr/bin/env bash
# Installs, with apt-get, what the VM stage needs on the host. The guest's own packages (kernel,
# headers, busybox-static, mtd-utils) are downloaded and unpacked by build.sh, not installed.
set -euo pipefail
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
PKGS=(qemu-system-x86 kmod cpio xz-utils bc make gcc-12 libc6-dev python3 dpkg apt)
need=$(for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed' || echo "$p"
done)
if [ -n "$need" ] || ! apt-cache show linux-image-amd64 >/dev/null 2>&1; then
  $SUDO apt-get update -q
fi
if [ -n "$need" ]; then
  # shellcheck disable=SC2086
  $SUDO apt-get install -y -q --no-install-recommends $need
fi
