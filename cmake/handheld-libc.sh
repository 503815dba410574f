#!/usr/bin/env bash
# Builds, once, a C library and compilers for the handheld's ARMv4T core: musl
# from Debian's source (fetched by cmake/debian-source.sh), compiled
# by Debian's arm-linux-gnueabi-gcc for the ARM920T as a static libc.a with its
# start files; beside it Linux's own headers from Debian's cross packages, and
# GCC's helpers (libgcc.a: division, 64-bit arithmetic, soft float; crtbegin.o,
# crtend.o) from Debian's gcc-arm-none-eabi, whose default multilib is ARMv4T
# ARM code of the same EABI. Debian's armel C library, its loader, its start
# files and libgcc.a are ARMv5TE, which an ARM920T can't run.
# musl gets our changes (cmake/musl-patches/) so that the same programs also
# run on the GP2X's own firmware, Linux 2.4 with the old ARM ABI: each call's
# number in r7 and in the swi, only calls that its table
# (cmake/firmware-syscalls.tsv) implements, structures both ABIs lay out
# alike, one thread whose pointer needs no kernel help.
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
here=$(dirname "${BASH_SOURCE[0]}")
# Our changes to Debian's source, applied in name order: cmake/musl-patches/README.md.
patches=("$here"/musl-patches/*.patch)
[ -e "${patches[0]}" ] || patches=()
calls_table="$here/firmware-syscalls.tsv"
differing_calls="$here/abi-differing-calls.tsv"
# The last word counts cmake/handheld-compiler's versions: raised with each change to it.
wanted="musl for $host, static, CFLAGS=$cflags; patches $(patches_digest "${patches[@]}"); calls $(patches_digest "$calls_table" "$differing_calls"); libgcc of arm-none-eabi; wrappers 4"
stamp=.splash-handheld-libc
cannot_what="No C library for the handheld"

if cache_kept "$dir/$stamp" "$wanted"; then
  echo "$dir"
  exit 0
fi
# What the card needs of Debian, named all at once: the cross compilers,
# GCC's ARMv4T helpers, Linux's headers for ARM and what unpacks the sources.
kernel_headers=/usr/$host/include
missing=()
command -v "$host-gcc" >/dev/null || missing+=(gcc-arm-linux-gnueabi)
command -v "$host-g++" >/dev/null || missing+=(g++-arm-linux-gnueabi)
command -v arm-none-eabi-gcc >/dev/null || missing+=(gcc-arm-none-eabi)
[ -f "$kernel_headers/linux/fb.h" ] || missing+=(linux-libc-dev-armel-cross)
command -v dpkg-source >/dev/null || missing+=(dpkg-dev)
[ "${#missing[@]}" -eq 0 ] ||
  cannot "it needs Debian's ${missing[*]}: sudo apt-get install -y ${missing[*]}"

cache_aside "$dir"
log="$aside/log"
SECONDS=0
echo "Building the C library for the handheld (musl, ARMv4T) into $dir (once, about 2 minutes on 2 cores) ..." >&2
source_dir=$("$here/debian-source.sh" musl "$aside" "$log")
version=$(cd "$source_dir" && dpkg-parsechangelog -S Version)
apply_patches "$source_dir" "$log" "${patches[@]}"

# From the firmware's call table, what the patched syscall_arch.h takes: the
# calls that it implements, but those whose arguments the two ABIs lay out
# otherwise, FIRMWARE_CALL(n), and for a number known only at run time (in r7)
# a table of one swi per call, 8 bytes each.
mapfile -t callable < <(awk -F'\t' 'FNR == NR && /^[0-9]/ { apart[$1] = 1; next }
  /^[0-9]/ && $2 != "sys_ni_syscall" && !($1 in apart) { print $1 }' "$differing_calls" "$calls_table")
declare -A is_callable
for n in "${callable[@]}"; do is_callable[$n]=1; done
last=$(awk -F'\t' '/^[0-9]/ { n = $1 } END { print n }' "$calls_table")
{
  echo "/* Made by cmake/handheld-libc.sh: the calls that the firmware implements (firmware-syscalls.tsv) but those"
  echo " * whose arguments the old ABI and EABI lay out otherwise (abi-differing-calls.tsv). */"
  printf '#define FIRMWARE_CALL(n) (0'
  printf ' || (n)==%s' "${callable[@]}"
  printf ')\n'
} >"$source_dir/src/internal/firmware_calls.h"
mkdir -p "$source_dir/src/internal/arm"
{
  echo "@ Made by cmake/handheld-libc.sh: a call whose number is known only at run"
  echo "@ time, in r7, its arguments in r0-r5, as the kernel takes them. One swi for"
  echo "@ each call of FIRMWARE_CALL (firmware_calls.h); -ENOSYS, without a call,"
  echo "@ for each other. Only r0 and the flags change."
  printf '.syntax unified\n.text\n.global __firmware_syscall\n.hidden __firmware_syscall\n'
  printf '.type __firmware_syscall,%%function\n__firmware_syscall:\n'
  printf '\tcmp r7,#%s\n\tbhi 1f\n\tadd pc,pc,r7,lsl #3\n\tnop\n' "$last"
  for n in $(seq 0 "$last"); do
    if [ -n "${is_callable[$n]:-}" ]; then
      printf '\tswi %#x\n\tbx lr\n' $((0x900000 + n))
    else
      printf '\tmvn r0,#37\n\tbx lr\n'
    fi
  done
  printf '1:\tmvn r0,#37\n\tbx lr\n'
} >"$source_dir/src/internal/arm/firmware_syscall.s"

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
  cp "$here/handheld-compiler" "$new/bin/arm-handheld-linux-musleabi-$tool"
done
for tool in ar ranlib strip readelf objdump nm; do
  ln -s "$(command -v "$host-$tool")" "$new/bin/arm-handheld-linux-musleabi-$tool"
done
echo "Built in $SECONDS s." >&2
cache_move_in "$new" "$dir" "$stamp" "Debian's musl $version" "$wanted"
echo "$dir"
