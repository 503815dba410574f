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
#   OUT_DIR gets zImage, machine.dtb, initramfs.cpio.gz, card.img and boot,
#   which boots it (boot run|test|bench [QEMU_OPTION...]).
# make_machine.sh --bench BENCH_TREE SOURCE_DIR CARD_TREE OUT_DIR
#   also makes bench-initramfs.cpio.gz for bench/first_frame, with programs
#   from BENCH_TREE (build/arm, on Debian's shared SDL) beside the card's.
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

cannot() {
  echo "No emulated handheld: $*"
  exit 77
}
fail() {
  echo "FAIL: $*"
  exit 1
}

for tool in qemu-system-arm dtc mkfs.vfat mcopy cpio gzip "${prefix}readelf" "${prefix}gcc"; do
  command -v "$tool" >/dev/null || cannot "$tool is missing (./test installs it)"
done
[ -f "$card_tree/handheld-tools.txt" ] || cannot "no card build with the handheld's tools in $card_tree"
setting() { sed -n "s/^$1=//p" "$card_tree/handheld-tools.txt"; }
splash=$(setting splash)
guest=$(setting guest)
pad_view=$(setting pad_view)
for program in "$splash" "$guest" "$pad_view"; do
  [ -x "$program" ] || cannot "$program is not built"
done

# Debian's armhf kernel (with the board's device trees and its modules) and a
# static BusyBox, once, into the cache.
status=0
parts=$("$source_dir/cmake/debian-extract.sh" armhf "${XDG_CACHE_HOME:-$HOME/.cache}/splash/armhf-machine" \
  linux-image-armmp busybox-static) || status=$?
[ "$status" -eq 0 ] || exit "$status"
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

# For the benchmark's machine alone: the libraries a dynamic program needs,
# and what those need, from SEARCH_DIRS (an array).
copy_libraries() { # INTO_DIR PROGRAM...
  local into=$1 file needed found dir
  shift
  local queue=("$@")
  declare -A copied=()
  mkdir -p "$into"
  while [ "${#queue[@]}" -gt 0 ]; do
    file=${queue[0]}
    queue=("${queue[@]:1}")
    for needed in $("${prefix}readelf" -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
      [ -n "${copied[$needed]:-}" ] && continue
      found=
      for dir in "${search_dirs[@]}"; do
        [ -e "$dir/$needed" ] && found="$dir/$needed" && break
      done
      [ -n "$found" ] || fail "$file needs $needed, which is not in ${search_dirs[*]}"
      cp -L "$found" "$into/$needed"
      copied[$needed]=1
      queue+=("$found")
    done
  done
}
archive() { # DIR OUT: DIR's files as an initramfs archive
  (cd "$1" && find . | LC_ALL=C sort | cpio --quiet -o -H newc --owner=0:0) | gzip -9 >"$2"
}
archive "$root" "$out/initramfs.cpio.gz"

# For bench/first_frame: the card's splash and the same splash on Debian's
# shared SDL (from BENCH_TREE, with that SDL and all it needs, which no console
# has), each timed, and a bare framebuffer program, in an archive of their own
# that the kernel unpacks over the machine's root.
if [ -n "$bench_tree" ]; then
  bench="$out/bench-root"
  mkdir -p "$bench/bench"
  bench_setting() { sed -n "s/^$1=//p" "$bench_tree/emulated-run.txt"; }
  cp "$(setting first_frame)" "$bench/bench/splash-card"
  cp "$(setting first_pixel)" "$bench/bench/fb-first-pixel"
  cp "$(bench_setting first_frame)" "$bench/bench/splash-debian-sdl"
  cp "$source_dir/bench/first_frame_guest" "$bench/bench/run"
  sysroot=$(bench_setting sysroot)
  # Debian's C library, its loader where the program asks for it, and SDL
  # with the 41 libraries it needs: no console has them.
  libc_dir=$(dirname "$("${prefix}gcc" -print-file-name=libc.so.6)")
  search_dirs=("$libc_dir" "$sysroot/lib/arm-linux-gnueabi" "$sysroot/usr/lib/arm-linux-gnueabi" "$sysroot/lib"
    "$sysroot/usr/lib" "$sysroot"/usr/lib/arm-linux-gnueabi/*/)
  copy_libraries "$bench/lib/arm-linux-gnueabi" "$bench/bench/splash-debian-sdl"
  interpreter=$("${prefix}readelf" -l "$bench/bench/splash-debian-sdl" | sed -n 's/.*interpreter: \(.*\)\]/\1/p')
  mkdir -p "$bench$(dirname "$interpreter")"
  cp -L "$libc_dir/$(basename "$interpreter")" "$bench$interpreter"
  archive "$bench" "$out/bench.cpio.gz"
  cat "$out/initramfs.cpio.gz" "$out/bench.cpio.gz" >"$out/bench-initramfs.cpio.gz"
fi

# The SD card: the package unzipped at its root, as the README says, into a
# FAT image (made and filled without mounting it). QEMU wants a card whose
# size is a power of two.
add_package() { # TREE FOLDER: that tree's package, unzipped, as FOLDER/ on the card
  local tree=$1 folder=$2 unpacked zip
  (cd "$tree" && cpack >/dev/null) || fail "no package in $tree"
  unpacked="$out/unpacked-$folder"
  mkdir -p "$unpacked"
  zip=$(sed -n 's/^set(CPACK_PACKAGE_FILE_NAME "\(.*\)")$/\1/p' "$tree/CPackConfig.cmake").zip
  (cd "$unpacked" && cmake -E tar xf "$tree/$zip")
  [ "$folder" = splash ] || mv "$unpacked/splash" "$unpacked/$folder"
  MTOOLS_SKIP_CHECK=1 mcopy -s -i "$out/card.img" "$unpacked/$folder" ::/
}
mkfs.vfat -C -n GP2X "$out/card.img" 32768 >/dev/null
add_package "$card_tree" splash
if [ -n "$own_tree" ] && [ -f "$own_tree/CMakeCache.txt" ]; then
  add_package "$own_tree" splash-own
fi

# How the machine boots, in one place for ./run, the tests and the benchmark.
cat >"$out/boot" <<'BOOT'
#!/usr/bin/env bash
# Boots the emulated handheld made beside this file (handheld/make_machine.sh).
# usage: boot MODE [QEMU_OPTION...]
#   run    the menu starts splash at once; the kernel's console on the screen too
#   test   a shell on the serial line, for the tests
#   bench  the first-frame benchmark under -icount (1 ns an instruction), then off
# The QEMU options say where the display, the serial line and the monitor go.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mode=${1:-}
[ "$#" -eq 0 ] || shift
kernel_line="console=ttyAMA0 loglevel=1 logo.nologo splash.mode=$mode"
initrd="$here/initramfs.cpio.gz"
case "$mode" in
  run) kernel_line="console=ttyAMA0 console=tty0 loglevel=1 logo.nologo vt.global_cursor_default=0 splash.mode=run" ;;
  test) ;;
  bench)
    initrd="$here/bench-initramfs.cpio.gz"
    set -- -icount shift=0,sleep=off -no-reboot "$@"
    ;;
  *)
    echo "usage: boot run|test|bench [QEMU_OPTION...]" >&2
    exit 2
    ;;
esac
# The board, its memory and the card; the sound chip given a silent backend.
exec qemu-system-arm -M vexpress-a9 -m 256 -kernel "$here/zImage" -dtb "$here/machine.dtb" -initrd "$initrd" \
  -drive "if=sd,format=raw,file=$here/card.img" -audiodev none,id=silence -global pl041.audiodev=silence \
  -append "$kernel_line" "$@"
BOOT
chmod +x "$out/boot"
echo "ok: the emulated handheld is in $out (kernel $release)"
