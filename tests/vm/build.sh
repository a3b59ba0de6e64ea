#!/usr/bin/env bash
# Builds what the system-test VM boots: Debian's kernel (unpacked, not installed, the ELF
# vmlinux extracted once for a fast boot), the test kernel module, and an initramfs with
# Debian's busybox-static as the device shell, Debian's mtd-utils, the MTD kernel modules,
# the given `update` executable with the libraries it links, the test init and the scenarios.
#
#   tests/vm/build.sh UPDATE_EXE OUT_DIR [PACKAGE_DIR]
#
# OUT_DIR receives vmlinux and initrd.cpio. PACKAGE_DIR, when given, holds test packages
# (one folder each) that go into the guest under /test/pkg/. Downloads and everything derived
# from them are cached in $UPDATE_VM_CACHE (default $XDG_CACHE_HOME/update-vm or
# ~/.cache/update-vm); set UPDATE_VM_REFRESH=1 to look for a newer kernel.
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
USAGE="usage: build.sh UPDATE_EXE OUT_DIR [PACKAGE_DIR]"
UPDATE_EXE=$(realpath "${1:?$USAGE}")
OUT=$(mkdir -p "${2:?$USAGE}" && cd "$2" && pwd)
PKGDIR=${3:+$(realpath "$3")}
CACHE=${UPDATE_VM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/update-vm}

die() { echo "build.sh: $*" >&2; exit 1; }
need() { command -v "$1" >/dev/null 2>&1 || die "missing $1 (apt-get install $2)"; }
need dpkg-deb dpkg
need depmod kmod
need modprobe kmod
need cpio cpio
need xz xz-utils
need make make
need gcc-12 gcc-12
[ -x "$UPDATE_EXE" ] || die "not an executable: $UPDATE_EXE"
mkdir -p "$CACHE/debs"

# ---- Debian packages, fetched once ----
fetch() {  # package name -> cached .deb path
  local p=$1 f
  f=$(ls "$CACHE/debs/${p}"_*.deb 2>/dev/null | head -1 || true)
  if [ -z "$f" ]; then
    (cd "$CACHE/debs" && apt-get download -q "$p" 2>&1 | grep -v '^W: Download is performed unsandboxed' >&2) ||
      die "apt-get download $p failed (run apt-get update?)"
    f=$(ls "$CACHE/debs/${p}"_*.deb | head -1)
  fi
  echo "$f"
}

if [ ! -s "$CACHE/kernel-version" ] || [ "${UPDATE_VM_REFRESH:-0}" = 1 ]; then
  KPKG=$(apt-cache depends linux-image-amd64 | awk '/Depends: linux-image-[0-9]/{print $2; exit}')
  [ -n "$KPKG" ] || die "no linux-image-amd64 in the package lists (run apt-get update)"
  echo "${KPKG#linux-image-}" >"$CACHE/kernel-version.new"
  mv "$CACHE/kernel-version.new" "$CACHE/kernel-version"
fi
KVER=$(cat "$CACHE/kernel-version")
KROOT=$CACHE/kernel-$KVER

if [ ! -e "$KROOT/.done" ]; then
  echo "vm: unpacking kernel $KVER" >&2
  rm -rf "$KROOT" && mkdir -p "$KROOT/root"
  KBUILD=$(apt-cache depends "linux-headers-$KVER" | awk '/Depends: linux-kbuild-/{print $2; exit}')
  for p in "linux-image-$KVER" "linux-headers-$KVER" "linux-headers-${KVER%-amd64}-common" "$KBUILD"; do
    dpkg-deb -x "$(fetch "$p")" "$KROOT/root"
  done
  depmod -b "$KROOT/root" "$KVER"
  # The headers' Makefile includes the common tree by an absolute path.
  sed -i "s|^include /usr/src/|include $KROOT/root/usr/src/|" \
    "$KROOT/root/usr/src/linux-headers-$KVER/Makefile"
  # The uncompressed ELF kernel boots in about a third of the time (PVH entry).
  VMLINUZ=$KROOT/root/boot/vmlinuz-$KVER
  OFF=$(grep -abo $'\xfd7zXZ' "$VMLINUZ" | head -1 | cut -d: -f1)
  [ -n "$OFF" ] || die "no xz stream in $VMLINUZ"
  tail -c +$((OFF + 1)) "$VMLINUZ" | xz -dc >"$KROOT/vmlinux" 2>/dev/null || true
  [ "$(head -c 4 "$KROOT/vmlinux")" = $'\x7fELF' ] || die "could not extract vmlinux"
  touch "$KROOT/.done"
fi

TOOLS=$CACHE/tools
if [ ! -e "$TOOLS/.done" ]; then
  rm -rf "$TOOLS" && mkdir -p "$TOOLS"
  dpkg-deb -x "$(fetch busybox-static)" "$TOOLS"
  dpkg-deb -x "$(fetch mtd-utils)" "$TOOLS"
  touch "$TOOLS/.done"
fi

# ---- the test kernel module, rebuilt when its source changes ----
MODSRC=$HERE/module
MODSUM=$(cat "$MODSRC"/* | md5sum | cut -d' ' -f1)
MODB=$CACHE/module-$KVER
if [ "$(cat "$MODB/.sum" 2>/dev/null)" != "$MODSUM" ]; then
  rm -rf "$MODB" && mkdir -p "$MODB" && cp "$MODSRC"/* "$MODB/"
  make -s -C "$KROOT/root/usr/src/linux-headers-$KVER" M="$MODB" modules >"$MODB/build.log" 2>&1 ||
    { cat "$MODB/build.log" >&2; die "test module build failed"; }
  echo "$MODSUM" >"$MODB/.sum"
fi

# ---- the initramfs ----
STAGE=$OUT/initrd.d
rm -rf "$STAGE" && mkdir -p "$STAGE"
cd "$STAGE"
mkdir -p bin sbin usr/bin usr/sbin lib lib64 etc proc sys dev tmp var/log var/devcap var/runtime \
  root opt/mtd-utils test
cp "$TOOLS/bin/busybox" bin/busybox
for app in $("$TOOLS/bin/busybox" --list-full); do
  [ -e "$app" ] || ln -s /bin/busybox "$app"
done

copy_libs() {  # copies the shared libraries of an executable to the same paths
  local exe=$1 lib
  for lib in $(ldd "$exe" 2>/dev/null | grep -o '/[^ ]*' || true); do
    [ -e "./$lib" ] && continue
    mkdir -p "./$(dirname "$lib")"
    cp -L "$lib" "./$lib"
  done
}
for t in flashcp flash_erase flash_eraseall nandwrite nanddump mtdpart mtdinfo mtd_debug; do
  cp "$TOOLS/usr/sbin/$t" opt/mtd-utils/
  copy_libs "$TOOLS/usr/sbin/$t"
done
cp "$UPDATE_EXE" usr/bin/update
copy_libs "$UPDATE_EXE"
# libcurl is loaded when a download starts, so ldd does not name it: it and its libraries too.
curl=$(ldconfig -p | awk '/libcurl\.so\.4 .*x86-64/ {print $NF; exit}')
[ -n "$curl" ] || die "no libcurl.so.4 on this machine (apt-get install libcurl4)"
mkdir -p ".$(dirname "$curl")" && cp -L "$curl" ".$curl"
copy_libs "$curl"
[ -e ./lib/x86_64-linux-gnu/libc.so.6 ] || copy_libs /bin/true

mods=$(for m in nandsim mtdram; do
  modprobe -d "$KROOT/root" -S "$KVER" --show-depends "$m" | awk '$1=="insmod"{print $2}'
done | awk '!seen[$0]++')
for f in $mods; do
  rel=${f#"$KROOT/root"}
  mkdir -p ".$(dirname "$rel")"
  cp "$f" ".$rel"
done
mkdir -p "lib/modules/$KVER/extra"
cp "$MODB/nvrsim.ko" "lib/modules/$KVER/extra/"
cp "$KROOT/root/lib/modules/$KVER"/modules.{builtin,builtin.modinfo,order} \
  "lib/modules/$KVER/"
depmod -b "$STAGE" "$KVER"

# The test init, the board set-up, the stand-in device tools and the scenarios.
cp "$HERE/guest/init" init
chmod 755 init
cp -r "$HERE/guest" test/lib
cp -r "$HERE/scenarios" test/scenarios
[ -e "$HERE/scenarios.list" ] && cp "$HERE/scenarios.list" test/
for t in nandwrite; do install -m 755 "$HERE/guest/stand-in/$t" "usr/sbin/$t"; done
for t in nvimport flash_tool daemon core guiagent; do
  install -m 755 "$HERE/guest/stand-in/$t" "usr/bin/$t"
done
gcc -O2 -static -o test/holdname "$HERE/guest/holdname.c" 2>/dev/null ||
  gcc -O2 -o test/holdname "$HERE/guest/holdname.c"
if [ -n "$PKGDIR" ]; then
  mkdir -p test/pkg
  cp -r "$PKGDIR"/. test/pkg/
fi
[ -e dev/console ] || mknod -m 600 dev/console c 5 1 2>/dev/null || true

find . -mindepth 1 | LC_ALL=C sort | cpio -o -H newc --quiet >"$OUT/initrd.cpio"
cp "$KROOT/vmlinux" "$OUT/vmlinux"
cd "$OUT"
rm -rf "$STAGE"
echo "$KVER" >"$OUT/kernel-version"
