#!/usr/bin/env bash
# Installs, with apt-get, what the VM stage needs on the host. The guest's own packages (kernel,
# headers, busybox-static, mtd-utils) are downloaded and unpacked by build.sh, not installed.
#
#   tests/vm/install-deps.sh [armhf]
#
# With armhf, also what the ARM guest needs: qemu's ARM system emulator, the cross compiler for
# the test module, user-mode emulation for the armhf busybox's applet list, and the armhf C
# library whose loader and libraries go into the guest (the armhf build of the program itself
# needs tests/install-deps.sh).
set -euo pipefail
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
PKGS=(qemu-system-x86 kmod cpio xz-utils bc make gcc-12 libc6-dev python3 dpkg apt)
LISTED=linux-image-amd64
if [ "${1:-}" = armhf ]; then
  if ! dpkg --print-foreign-architectures | grep -qx armhf; then
    $SUDO dpkg --add-architecture armhf
  fi
  PKGS+=(qemu-system-arm qemu-user-static binutils gcc-arm-linux-gnueabihf libc6:armhf)
  LISTED=linux-image-armmp:armhf
fi
need=$(for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed' || echo "$p"
done)
if [ -n "$need" ] || ! apt-cache show "$LISTED" >/dev/null 2>&1; then
  $SUDO apt-get update -q
fi
if [ -n "$need" ]; then
  # shellcheck disable=SC2086
  $SUDO apt-get install -y -q --no-install-recommends $need
fi
