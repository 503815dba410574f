#!/usr/bin/env bash
# Makes the emulated handheld: an ARM Linux machine for qemu-system-arm's
# vexpress-a9 board, with the console's 320x240x16 screen on its PL111, its pad
# as a real joystick device (js0), its sound chip silent, and an SD card
# holding the handheld's SD card package, as a user unzips it there. The
# machine holds the kernel and its modules, BusyBox, our helpers and the card,
# each program static: no C library, no SDL. The card's splash has its SDL and
# its C library linked in.
#
# usage: make_machine.sh SOURCE_DIR CARD_TREE OUT_DIR [OWN_CARD_TREE]
#   CARD_TREE is a cross build with GP2X_SDL and SPLASH_HANDHELD_TOOLS=ON
#   (build/arm-card): its package goes on the card as splash/, its guest helper
#   and SDL's view of the pad into the machine. OWN_CARD_TREE, a cross build
#   with -DSPLASH_SIGN and -DSPLASH_LOGO, goes on the card too, as splash-own/.
#   OUT_DIR gets zImage, machine.dtb, initramfs.cpio.gz, card.img
#   (handheld/make_card.sh) and boot (handheld/boot), which boots it
#   (boot run|test|bench [QEMU_OPTION...]).
# make_machine.sh --bench BENCH_TREE SOURCE_DIR CARD_TREE OUT_DIR
#   also makes bench-initramfs.cpio.gz for bench/first_frame, with programs
#   from BENCH_TREE (build/arm, on Debian's shared SDL) beside the card's
#   (bench/bench_root.sh).
#   Exit status 77, after one line, when the machine's parts can't be had.
set -euo pipefail
bench_tree=
if [ "${1:-}" = --bench ]; then
  bench_tree=$2
  shift 2
fi
source_dir=$1
card_tree=$2
out=$3
own_tree=${4:-}
prefix=arm-linux-gnueabi-
# shellcheck source=cmake/lib.sh
source "$source_dir/cmake/lib.sh"
cannot_what="No emulated handheld"
fail() {
  echo "FAIL: $*"
  exit 1
}

for tool in qemu-system-arm dtc mkfs.vfat mcopy cpio gzip "${prefix}readelf" "${prefix}gcc"; do
  command -v "$tool" >/dev/null || cannot "$tool is missing (./test installs it)"
done
tools="$card_tree/handheld-tools.txt"
[ -f "$tools" ] || cannot "no card build with the handheld's tools in $card_tree"
splash=$(tool_setting "$tools" splash)
guest=$(tool_setting "$tools" guest)
pad_view=$(tool_setting "$tools" pad_view)
for program in "$splash" "$guest" "$pad_view"; do
  [ -x "$program" ] || cannot "$program is not built"
done

# Debian's armhf kernel (with the board's device trees and its modules) and a
# static BusyBox, once, into the cache.
parts=$("$source_dir/cmake/debian-extract.sh" armhf "$splash_cache/armhf-machine" linux-image-armmp busybox-static)
kernel=$(find "$parts/boot" -name 'vmlinuz-*' | sort | tail -n 1)
release=${kernel##*/vmlinuz-}
[ -n "$release" ] || cannot "no kernel in $parts/boot"

rm -rf "$out"
mkdir -p "$out"
cp "$kernel" "$out/zImage"

# The device tree: the board's own, with the handheld's screen added.
dtc -q -I dtb -O dts -o "$out/board.dts" "$parts/usr/lib/linux-image-$release/vexpress-v2p-ca9.dtb"
cat "$out/board.dts" "$source_dir/handheld/screen.dts" >"$out/machine.dts"
dtc -q -I dts -O dtb -o "$out/machine.dtb" "$out/machine.dts" || fail "the device tree does not build"

# The root file system, in memory: BusyBox, the modules for the pad (uinput,
# joydev, evdev), the keyboard (ambakmi) and the card (armmmci, vfat), the
# guest helper and SDL's view of the pad.
root="$out/root"
mkdir -p "$root/bin" "$root/lib/modules" "$root/usr/gp2x" "$root/usr/local/bin"
cp "$parts/bin/busybox" "$root/bin/busybox"
ln -s busybox "$root/bin/sh"
cp "$source_dir/handheld/init" "$root/init"
cp "$source_dir/handheld/gp2xmenu" "$root/usr/gp2x/gp2xmenu"
cp "$guest" "$root/usr/local/bin/gp2x-guest"
cp "$pad_view" "$root/usr/local/bin/sdl-pad-view"
modules="$parts/lib/modules/$release/kernel"
: >"$root/lib/modules/order"
for module in drivers/input/misc/uinput drivers/input/joydev drivers/input/evdev drivers/input/serio/ambakmi \
  drivers/mmc/host/armmmci fs/fat/fat fs/fat/vfat fs/nls/nls_cp437 fs/nls/nls_iso8859-1; do
  [ -f "$modules/$module.ko" ] || cannot "the kernel has no $module.ko"
  cp "$modules/$module.ko" "$root/lib/modules/"
  echo "${module##*/}.ko" >>"$root/lib/modules/order"
done

# Every program of the machine is static: nothing is there to load a library.
static_check() { # PROGRAM...
  local program
  for program in "$@"; do
    ! "${prefix}readelf" -l "$program" | grep -q interpreter || fail "$program is not static: it needs a program interpreter"
  done
}
static_check "$splash" "$guest" "$pad_view" "$root/bin/busybox"
if find "$root" -name 'libSDL*' -o -name 'libc.so*' -o -name 'ld-linux*' | grep -q .; then
  fail "a shared library got into the machine's root: $(find "$root" -name 'libSDL*' -o -name 'libc.so*' -o -name 'ld-linux*' | tr '\n' ' ')"
fi

archive() { # DIR OUT: DIR's files as an initramfs archive
  (cd "$1" && find . | LC_ALL=C sort | cpio --quiet -o -H newc --owner=0:0) | gzip -9 >"$2"
}
archive "$root" "$out/initramfs.cpio.gz"

# For bench/first_frame: its programs, in an archive of their own that the
# kernel unpacks over the machine's root.
if [ -n "$bench_tree" ]; then
  "$source_dir/bench/bench_root.sh" "$bench_tree" "$card_tree" "$out/bench-root"
  archive "$out/bench-root" "$out/bench.cpio.gz"
  cat "$out/initramfs.cpio.gz" "$out/bench.cpio.gz" >"$out/bench-initramfs.cpio.gz"
fi

# The SD card, as a user fills a real one.
"$source_dir/handheld/make_card.sh" "$out/card.img" "$card_tree" "$own_tree"
# How the machine boots, in one place for ./run, the tests and the benchmark.
cp "$source_dir/handheld/boot" "$out/boot"
echo "ok: the emulated handheld is in $out (kernel $release)"
