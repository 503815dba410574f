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
#   DIR defaults to ${XDG_CACHE_HOME:-~/.cache}/splash/handheld-libc and gets
#   include/, lib/ and bin/arm-handheld-linux-musleabi-{gcc,g++}: compilers
#   that build static programs on that C library alone (cmake/gp2x.cmake takes
#   DIR as the SDK's root). One already built there with the same settings is
#   kept. Prints DIR.
#   Exit status 77, after one line on standard error, when the source or the
#   compilers can't be had.
set -euo pipefail
dir=${1:-${XDG_CACHE_HOME:-$HOME/.cache}/splash/handheld-libc}
host=arm-linux-gnueabi
cflags="-O2 -march=armv4t -mtune=arm920t -ffunction-sections -fdata-sections"
wanted="musl for $host, static, CFLAGS=$cflags; libgcc of arm-none-eabi; wrappers 4"
stamp="$dir/.splash-handheld-libc"

cannot() {
  echo "No C library for the handheld: $*" >&2
  exit 77
}

if [ -f "$stamp" ] && [ "$(tail -n +2 "$stamp")" = "$wanted" ]; then
  echo "$dir"
  exit 0
fi
command -v "$host-gcc" >/dev/null || cannot "$host-gcc is missing (Debian's gcc-arm-linux-gnueabi)"
command -v arm-none-eabi-gcc >/dev/null || cannot "arm-none-eabi-gcc is missing (Debian's gcc-arm-none-eabi)"
kernel_headers=/usr/$host/include
[ -f "$kernel_headers/linux/fb.h" ] || cannot "Linux's headers are missing (Debian's linux-libc-dev-armel-cross)"

mkdir -p "$(dirname "$dir")"
work=$(mktemp -d "$dir.new.XXXXXX")
trap 'rm -rf "$work"' EXIT

log="$work/log"
echo "Building the C library for the handheld (musl, ARMv4T) into $dir (once, about a minute) ..." >&2
status=0
source_dir=$("$(dirname "${BASH_SOURCE[0]}")/debian-source.sh" musl "$work" "$log") || status=$?
[ "$status" -eq 0 ] || exit "$status" # 77, with its line, when it can't be had
version=$(cd "$source_dir" && dpkg-parsechangelog -S Version)

new="$work/install"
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
# C++'s headers for the C library's functions (<cstdio> and the like) only:
# nothing of libstdc++ is linked.
cxx_headers=$(find "/usr/$host/include/c++" -mindepth 1 -maxdepth 1 -type d | sort -V | tail -n 1)

# The compilers: Debian's, on this C library alone, static, for the ARM920T.
# C++ gets the headers of C's functions (<cstdio>...) ahead of C's, and
# nothing of libstdc++: no exceptions, no run-time types. libgcc.a of
# arm-none-eabi uses short enums, which none of its functions passes.
mkdir -p "$new/bin"
for tool in gcc g++; do
  extra=
  define=
  if [ "$tool" = g++ ]; then
    extra="-isystem $cxx_headers -isystem $cxx_headers/$host -fno-exceptions -fno-rtti"
    define='"-D__GLIBC_PREREQ(major,minor)=0"' # what libstdc++'s headers ask of glibc
  fi
  cat >"$new/bin/arm-handheld-linux-musleabi-$tool" <<WRAPPER
#!/bin/sh
# $host-$tool on musl for the ARM920T: static programs that need no C library
# on the target. Made by cmake/handheld-libc.sh.
here=\$(cd "\$(dirname "\$0")/.." && pwd)
includes="-nostdinc $extra -isystem \$here/include -isystem \$($host-gcc -print-file-name=include)"
for arg in "\$@"; do
  case "\$arg" in -c | -S | -E | -M | -MM)
    # shellcheck disable=SC2086 # the words are options
    exec $host-$tool -march=armv4t -mtune=arm920t $define \$includes "\$@" ;;
  esac
done
# shellcheck disable=SC2086
exec $host-$tool -march=armv4t -mtune=arm920t $define \$includes -static -nostdlib -nostartfiles -L"\$here/lib" \
  -Wl,--no-enum-size-warning -Wl,-z,noexecstack "\$here/lib/crt1.o" "\$here/lib/crti.o" "\$here/lib/crtbegin.o" \
  "\$@" -Wl,--start-group -lc "\$here/lib/libgcc.a" -Wl,--end-group "\$here/lib/crtend.o" "\$here/lib/crtn.o"
WRAPPER
  chmod +x "$new/bin/arm-handheld-linux-musleabi-$tool"
done
for tool in ar ranlib strip readelf objdump nm; do
  ln -s "$(command -v "$host-$tool")" "$new/bin/arm-handheld-linux-musleabi-$tool"
done
rm -rf "$dir"
mv "$new" "$dir"
printf '%s\n%s\n' "Debian's musl $version" "$wanted" >"$stamp"
echo "$dir"
