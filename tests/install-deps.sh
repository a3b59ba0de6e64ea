#!/usr/bin/env bash
# Installs, with apt-get, everything the builds and tests need.
set -euo pipefail

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

HOST_PKGS=(
  build-essential cmake pkg-config git python3 openssl
  libgtest-dev libgmock-dev libbenchmark-dev
  libcurl4-openssl-dev libmxml-dev libzip-dev zlib1g-dev
  unzip tar gzip
  busybox-static tftpd-hpa python3-pyftpdlib iproute2 curl
  clang libclang-rt-14-dev
  qemu-system-x86 qemu-system-arm kmod cpio xz-utils bc make
)
CROSS_PKGS=(
  g++-arm-linux-gnueabihf qemu-user-static
  libcurl4-openssl-dev:armhf libmxml-dev:armhf libzip-dev:armhf libgtest-dev:armhf libgmock-dev:armhf
)

missing() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed' || echo "$p"
  done
}

if ! dpkg --print-foreign-architectures | grep -qx armhf; then
  $SUDO dpkg --add-architecture armhf
fi
need=$(missing "${HOST_PKGS[@]}" "${CROSS_PKGS[@]}" ${UPDATE_EXTRA_PKGS:-})
if [ -n "$need" ]; then
  $SUDO apt-get update -q
  # shellcheck disable=SC2086
  $SUDO apt-get install -y -q --no-install-recommends $need
fi
