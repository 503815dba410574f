#!/usr/bin/env bash
# Builds, once, a C library and compilers for the handheld's ARMv4T core: musl
# from Debian's source (fetched by cmake/debian-source.sh), compiled
# by Debian's arm-linux-gnueabi-gcc for the ARM920T as a static libc.a with its
# start files; beside it Linux's own headers from Debian's cross packages, and
# GCC's helpers (libgcc.a: division, 64-bit arithmetic, soft float; crtbegin.o,
# crtend.o) from Debian's gcc-arm-none-eabi, whose default multilib is ARMv4T
# ARM code of the same EABI. Debian's armel C library, its loader, its start
# files and libgcc.a are ARMv5TE, which an ARM920T can't run.
#
# usage: handheld-libc.sh [DIR]
#   DIR defaults to handheld-libc in the cache folder (cmake/lib.sh) and gets
#   include/, lib/ and bin/arm-handheld-linux-musleabi-{gcc,g++}
#   (cmake/handheld-compiler): compilers that build static programs on that C library alone (cmake/gp2x.cmake takes
#   DIR as the SDK's root). One already built there with the same settings is
#   kept. Prints DIR.
#   Exit status 77, after one line on standard error, when the source or the
#   compilers can't be had.
set -euo pipefail
# shellcheck source=cmake/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
dir=${1:-$splash_cache/handheld-libc}
host=arm-linux-gnueabi
cflags="-O2 -march=armv4t -mtune=arm920t -ffunction-sections -fdata-sections"
# The last word counts cmake/handheld-compiler's versions: raised with each change to it.
wanted="musl for $host, static, CFLAGS=$cflags; libgcc of arm-none-eabi; wrappers 4"
stamp=.splash-handheld-libc
cannot_what="No C library for the handheld"

if cache_kept "$dir/$stamp" "$wanted"; then
  echo "$dir"
  exit 0
fi
command -v "$host-gcc" >/dev/null || cannot "$host-gcc is missing (Debian's gcc-arm-linux-gnueabi)"
command -v arm-none-eabi-gcc >/dev/null || cannot "arm-none-eabi-gcc is missing (Debian's gcc-arm-none-eabi)"
kernel_headers=/usr/$host/include
[ -f "$kernel_headers/linux/fb.h" ] || cannot "Linux's headers are missing (Debian's linux-libc-dev-armel-cross)"

cache_aside "$dir"
log="$aside/log"
SECONDS=0
echo "Building the C library for the handheld (musl, ARMv4T) into $dir (once, about 3 minutes on 2 cores) ..." >&2
source_dir=$("$(dirname "${BASH_SOURCE[0]}")/debian-source.sh" musl "$aside" "$log")
version=$(cd "$source_dir" && dpkg-parsechangelog -S Version)

new="$aside/install"
(cd "$source_dir" && ./configure --target="$host" --host="$host" --prefix="$new" --disable-shared --disable-wrapper \
  CC="$host-gcc" CROSS_COMPILE="$host-" CFLAGS="$cflags" LIBCC="$(arm-none-eabi-gcc -print-libgcc-file-name)" &&
  make -j"$(nproc)" && make install) >>"$log" 2>&1 || {
  tail -n 30 "$log" >&2
  echo "FAIL: the C library for the handheld did not build (above: the end of its log)" >&2
  exit 1
}
# Linux's own headers, as the kernel exports them; none of glibc's.
for part in linux asm asm-generic mtd; do
  [ -d "$kernel_headers/$part" ] && cp -R "$kernel_headers/$part" "$new/include/"
done
# GCC's helpers and start files, ARMv4T.
for part in libgcc.a crtbegin.o crtend.o; do
  cp "$(arm-none-eabi-gcc -print-file-name="$part")" "$new/lib/"
done
# The compilers: Debian's, on this C library alone, static, for the ARM920T.
mkdir -p "$new/bin"
for tool in gcc g++; do
  cp "$(dirname "${BASH_SOURCE[0]}")/handheld-compiler" "$new/bin/arm-handheld-linux-musleabi-$tool"
done
for tool in ar ranlib strip readelf objdump nm; do
  ln -s "$(command -v "$host-$tool")" "$new/bin/arm-handheld-linux-musleabi-$tool"
done
echo "Built in $SECONDS s." >&2
cache_move_in "$new" "$dir" "$stamp" "Debian's musl $version" "$wanted"
echo "$dir"
