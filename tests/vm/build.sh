#!/usr/bin/env bash
# Builds what the system-test VM boots: Debian's kernel (unpacked, not installed), the test
# kernel module, and an initramfs with Debian's busybox-static as the device shell, Debian's
# mtd-utils, the MTD kernel modules, the given `update` executable with the libraries it links,
# the test init and the scenarios.
#
#   tests/vm/build.sh [--arch x86_64|armhf] UPDATE_EXE OUT_DIR [PACKAGE_DIR]
#
# x86_64 (the default): Debian's amd64 kernel, whose ELF vmlinux is extracted once for a fast
# boot. armhf: Debian's armmp kernel (booted as the compressed zImage), the test module
# cross-built against its headers, and the armhf busybox-static and mtd-utils; UPDATE_EXE is then
# an armhf executable, and the armhf libraries it needs are found by its ELF entries.
#
# OUT_DIR receives kernel and initrd.cpio. PACKAGE_DIR, when given, holds test packages
# (one folder each) that go into the guest under /test/pkg/. Downloads and everything derived
# from them are cached in $UPDATE_VM_CACHE (default $XDG_CACHE_HOME/update-vm or
# ~/.cache/update-vm); set UPDATE_VM_REFRESH=1 to look for a newer kernel.
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
USAGE="usage: build.sh [--arch x86_64|armhf] UPDATE_EXE OUT_DIR [PACKAGE_DIR]"
ARCH=x86_64
if [ "${1:-}" = --arch ]; then
  ARCH=${2:?$USAGE}
  shift 2
fi
UPDATE_EXE=$(realpath "${1:?$USAGE}")
OUT=$(mkdir -p "${2:?$USAGE}" && cd "$2" && pwd)
PKGDIR=${3:+$(realpath "$3")}
CACHE=${UPDATE_VM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/update-vm}

die() { echo "build.sh: $*" >&2; exit 1; }
need() { command -v "$1" >/dev/null 2>&1 || die "missing $1 (apt-get install $2)"; }

# What differs between the two guests. The host's own packages (the kernel build tools, the
# headers common to all flavours) stay in $CACHE/debs; armhf packages get their own folder.
case $ARCH in
x86_64)
  FLAVOUR=amd64 DEBARCH= KVER_FILE=kernel-version TOOLS=$CACHE/tools
  MODULES="nandsim mtdram"
  CROSS= TARGET_CC=gcc
  ;;
armhf)
  # virtio_mmio and 9p carry the verdict file out of the guest.
  FLAVOUR=armmp DEBARCH=armhf KVER_FILE=kernel-version-armmp TOOLS=$CACHE/tools-armhf
  MODULES="nandsim virtio_mmio 9pnet_virtio 9p"
  CROSS=arm-linux-gnueabihf- TARGET_CC=arm-linux-gnueabihf-gcc
  need arm-linux-gnueabihf-gcc-12 gcc-12-arm-linux-gnueabihf
  need readelf binutils
  need qemu-arm-static qemu-user-static
  ;;
*) die "unknown architecture $ARCH" ;;
esac
need dpkg-deb dpkg
need depmod kmod
need modprobe kmod
need cpio cpio
need xz xz-utils
need make make
[ "$ARCH" = x86_64 ] && need gcc-12 gcc-12
[ -x "$UPDATE_EXE" ] || die "not an executable: $UPDATE_EXE"
mkdir -p "$CACHE/debs" ${DEBARCH:+"$CACHE/debs-$DEBARCH"}

# ---- Debian packages, fetched once ----
fetch() {  # package name [architecture] -> cached .deb path
  local p=$1 dir=$CACHE/debs${2:+-$2} f
  f=$(ls "$dir/${p}"_*.deb 2>/dev/null | head -1 || true)
  if [ -z "$f" ]; then
    (cd "$dir" && apt-get download -q "$p${2:+:$2}" 2>&1 | grep -v '^W: Download is performed unsandboxed' >&2) ||
      die "apt-get download $p${2:+:$2} failed (run apt-get update?)"
    f=$(ls "$dir/${p}"_*.deb | head -1)
  fi
  echo "$f"
}

if [ ! -s "$CACHE/$KVER_FILE" ] || [ "${UPDATE_VM_REFRESH:-0}" = 1 ]; then
  KPKG=$(apt-cache depends "linux-image-$FLAVOUR${DEBARCH:+:$DEBARCH}" |
    awk '/Depends: linux-image-[0-9]/{print $2; exit}')
  [ -n "$KPKG" ] || die "no linux-image-$FLAVOUR in the package lists (run apt-get update)"
  KPKG=${KPKG%:*}
  echo "${KPKG#linux-image-}" >"$CACHE/$KVER_FILE.new"
  mv "$CACHE/$KVER_FILE.new" "$CACHE/$KVER_FILE"
fi
KVER=$(cat "$CACHE/$KVER_FILE")
KROOT=$CACHE/kernel-$KVER

if [ ! -e "$KROOT/.done" ]; then
  echo "vm: unpacking kernel $KVER" >&2
  rm -rf "$KROOT" && mkdir -p "$KROOT/root"
  # The kernel build tools are always the host's: an armhf module is cross-built with them.
  KBUILD=$(apt-cache depends "linux-headers-$KVER${DEBARCH:+:$DEBARCH}" | awk '/Depends: linux-kbuild-/{print $2; exit}')
  KBUILD=${KBUILD%:*}
  for p in "linux-image-$KVER" "linux-headers-$KVER"; do
    dpkg-deb -x "$(fetch "$p" $DEBARCH)" "$KROOT/root"
  done
  for p in "linux-headers-${KVER%-"$FLAVOUR"}-common" "$KBUILD"; do
    dpkg-deb -x "$(fetch "$p")" "$KROOT/root"
  done
  depmod -b "$KROOT/root" "$KVER"
  # The headers' Makefile includes the common tree by an absolute path.
  sed -i "s|^include /usr/src/|include $KROOT/root/usr/src/|" \
    "$KROOT/root/usr/src/linux-headers-$KVER/Makefile"
  VMLINUZ=$KROOT/root/boot/vmlinuz-$KVER
  if [ "$ARCH" = x86_64 ]; then
    # The uncompressed ELF kernel boots in about a third of the time (PVH entry).
    OFF=$(grep -abo $'\xfd7zXZ' "$VMLINUZ" | head -1 | cut -d: -f1)
    [ -n "$OFF" ] || die "no xz stream in $VMLINUZ"
    tail -c +$((OFF + 1)) "$VMLINUZ" | xz -dc >"$KROOT/vmlinux" 2>/dev/null || true
    [ "$(head -c 4 "$KROOT/vmlinux")" = $'\x7fELF' ] || die "could not extract vmlinux"
  fi
  touch "$KROOT/.done"
fi
# qemu's virt board boots the ARM zImage as it is.
KERNEL=$KROOT/vmlinux
[ "$ARCH" = x86_64 ] || KERNEL=$KROOT/root/boot/vmlinuz-$KVER

if [ ! -e "$TOOLS/.done" ]; then
  rm -rf "$TOOLS" && mkdir -p "$TOOLS"
  dpkg-deb -x "$(fetch busybox-static $DEBARCH)" "$TOOLS"
  dpkg-deb -x "$(fetch mtd-utils $DEBARCH)" "$TOOLS"
  touch "$TOOLS/.done"
fi

# ---- the test kernel module, rebuilt when its source changes ----
MODSRC=$HERE/module
MODSUM=$(cat "$MODSRC"/* | md5sum | cut -d' ' -f1)
MODB=$CACHE/module-$KVER
if [ "$(cat "$MODB/.sum" 2>/dev/null)" != "$MODSUM" ]; then
  rm -rf "$MODB" && mkdir -p "$MODB" && cp "$MODSRC"/* "$MODB/"
  make -s -C "$KROOT/root/usr/src/linux-headers-$KVER" ${CROSS:+CROSS_COMPILE=$CROSS} M="$MODB" modules \
    >"$MODB/build.log" 2>&1 ||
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
# The armhf busybox names its applets under user-mode emulation.
for app in $(${CROSS:+qemu-arm-static} "$TOOLS/bin/busybox" --list-full); do
  [ -e "$app" ] || ln -s /bin/busybox "$app"
done

copy_libs_ldd() {  # copies the shared libraries of a host executable to the same paths
  local exe=$1 lib
  for lib in $(ldd "$exe" 2>/dev/null | grep -o '/[^ ]*' || true); do
    [ -e "./$lib" ] && continue
    mkdir -p "./$(dirname "$lib")"
    cp -L "$lib" "./$lib"
  done
}

# The host's ldd cannot run an armhf executable: its loader and libraries are read off its ELF
# entries (the interpreter, then the needed libraries, recursively) and found where the armhf
# packages of this machine keep them: the multiarch folders of the :armhf runtime packages, then
# the cross toolchain's own. They all go to the guest's /lib/arm-linux-gnueabihf, which its
# loader searches; the loader itself goes to the path the executable names.
ARM_LIBDIRS="/lib/arm-linux-gnueabihf /usr/lib/arm-linux-gnueabihf /usr/arm-linux-gnueabihf/lib"
copy_libs_elf() {
  local todo=$1 f name dir found interp
  [ "$(head -c 4 "$1")" = $'\x7fELF' ] || return 0  # a script (flash_eraseall)
  interp=$(readelf -lW "$1" | sed -n 's/.*Requesting program interpreter: \(.*\)]$/\1/p')
  if [ -n "$interp" ] && [ ! -e "./$interp" ]; then
    mkdir -p "./$(dirname "$interp")"
    cp -L "$interp" "./$interp" || die "no armhf loader $interp (apt-get install libc6:armhf)"
  fi
  while [ -n "$todo" ]; do
    f=${todo%% *}
    todo=${todo#"$f"}
    todo=${todo# }
    for name in $(readelf -dW "$f" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'); do
      [ -e "./lib/arm-linux-gnueabihf/$name" ] && continue
      [ -n "$interp" ] && [ "$name" = "$(basename "$interp")" ] && continue
      found=
      for dir in $ARM_LIBDIRS; do
        if [ -e "$dir/$name" ]; then found=$dir/$name; break; fi
      done
      [ -n "$found" ] || die "$name, needed by $f, is in none of $ARM_LIBDIRS"
      mkdir -p lib/arm-linux-gnueabihf
      cp -L "$found" "lib/arm-linux-gnueabihf/$name"
      todo="$todo${todo:+ }$found"
    done
  done
}
copy_libs() {
  if [ "$ARCH" = x86_64 ]; then copy_libs_ldd "$1"; else copy_libs_elf "$1"; fi
}
for t in flashcp flash_erase flash_eraseall nandwrite nanddump mtdpart mtdinfo mtd_debug; do
  cp "$TOOLS/usr/sbin/$t" opt/mtd-utils/
  copy_libs "$TOOLS/usr/sbin/$t"
done
cp "$UPDATE_EXE" usr/bin/update
copy_libs "$UPDATE_EXE"
# libcurl and libzip are loaded when a download or an archive first needs them, so no needed
# entry names them: they and their libraries go in too.
for so in libcurl.so.4 libzip.so.4; do
  if [ "$ARCH" = x86_64 ]; then
    lib=$(ldconfig -p | awk -v so="$so" '$1 == so && /x86-64/ {print $NF; exit}')
    [ -n "$lib" ] || die "no $so on this machine (apt-get install ${so%.so.4}4)"
    mkdir -p ".$(dirname "$lib")" && cp -L "$lib" ".$lib"
  else
    lib=
    for dir in $ARM_LIBDIRS; do
      if [ -e "$dir/$so" ]; then lib=$dir/$so; break; fi
    done
    [ -n "$lib" ] || die "no armhf $so in $ARM_LIBDIRS (apt-get install ${so%.so.4}4:armhf)"
    mkdir -p lib/arm-linux-gnueabihf && cp -L "$lib" "lib/arm-linux-gnueabihf/$so"
  fi
  copy_libs "$lib"
done
[ "$ARCH" != x86_64 ] || [ -e ./lib/x86_64-linux-gnu/libc.so.6 ] || copy_libs /bin/true

mods=$(for m in $MODULES; do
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
$TARGET_CC -O2 -static -o test/holdname "$HERE/guest/holdname.c" 2>/dev/null ||
  $TARGET_CC -O2 -o test/holdname "$HERE/guest/holdname.c"
if [ -n "$PKGDIR" ]; then
  mkdir -p test/pkg
  cp -r "$PKGDIR"/. test/pkg/
fi
[ -e dev/console ] || mknod -m 600 dev/console c 5 1 2>/dev/null || true

find . -mindepth 1 | LC_ALL=C sort | cpio -o -H newc --quiet >"$OUT/initrd.cpio"
cp "$KERNEL" "$OUT/kernel"
cd "$OUT"
rm -rf "$STAGE"
echo "$KVER" >"$OUT/kernel-version"
