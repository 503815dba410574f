#!/usr/bin/env bash
# The handheld's processor, in two cross builds through cmake/gp2x.cmake with
# Debian's arm-linux-gnueabi- compilers:
#   TREE       splash, the pad and the frame probe against Debian's armel SDL
#              1.2 (a sysroot made by cmake/armel-sysroot.sh), shared, so that
#              the ARM end-to-end tests (label arm) can preload the pad and the
#              probe into it under qemu-arm;
#   CARD_TREE  the SD card's splash, static, with SDL built for the handheld
#              alone (cmake/handheld-sdl.sh) and the C library built for its
#              core (cmake/handheld-libc.sh) linked in, and the emulated
#              handheld's own programs.
# Then it checks what each one is: the card's programs ARMv4T from their first
# instruction and needing nothing at run time; the user-mode tree on Debian's
# shared SDL.
# Exit status 77 (skip) when the sysroot, the SDL source or the emulator can't be had.
# usage: arm_build.sh SOURCE_DIR TREE SYSROOT_DIR SDL_DIR CARD_TREE
#   (TREE and SYSROOT_DIR empty: the card's build alone)
set -euo pipefail
source_dir=$1
tree=$2
sysroot_dir=$3
sdl_dir=$4
card_tree=$5
prefix=arm-linux-gnueabi-

# TREE and SYSROOT_DIR empty: the card's build alone (./run --handheld).
[ -z "$tree" ] || rm -f "$tree/emulated-run.txt"
rm -f "$card_tree/handheld-tools.txt" # none stale for the tests, whatever happens below
status=0
if [ -n "$tree" ]; then
  command -v qemu-arm >/dev/null || {
    echo "No qemu-arm (Debian's qemu-user): the ARM tests skip"
    exit 77
  }
  sysroot=$("$source_dir/cmake/armel-sysroot.sh" "$sysroot_dir") || status=$?
  [ "$status" -eq 0 ] || exit "$status" # 77, with its line, when it can't be had
fi
sdl=$("$source_dir/cmake/handheld-sdl.sh" "$sdl_dir") || status=$?
[ "$status" -eq 0 ] || exit "$status"

cross_build() { # TREE CMAKE_OPTION...
  local dir=$1
  shift
  cmake -S "$source_dir" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/gp2x.cmake" \
    -DGP2X_TOOLCHAIN_PREFIX="$prefix" -DSPLASH_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" \
    >"$dir.configure.log" 2>&1 || {
    cat "$dir.configure.log"
    exit 1
  }
  cmake --build "$dir" --parallel 2 -- VERBOSE=1 >"$dir.build.log" 2>&1 || {
    tail -n 40 "$dir.build.log"
    exit 1
  }
}
[ -z "$tree" ] || cross_build "$tree" -DGP2X_SYSROOT="$sysroot" -DSPLASH_TARGET_TEST_TOOLS=ON
# A card tree configured with other compilers (before the handheld's own C
# library) is made anew: CMake keeps the compilers it first found.
if [ -f "$card_tree/CMakeCache.txt" ] && ! grep -q 'arm-handheld-linux-musleabi-g++' "$card_tree/CMakeCache.txt"; then
  rm -rf "$card_tree"
fi
cross_build "$card_tree" -DGP2X_SDL="$sdl" -DSPLASH_HANDHELD_TOOLS=ON

fail() {
  echo "FAIL: $*"
  exit 1
}
needs() { "${prefix}readelf" -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ' | sed 's/ $//'; }
arch_of() { "${prefix}readelf" -A "$1" | sed -n 's/.*Tag_CPU_arch: //p' | sort -u | tr '\n' ' ' | sed 's/ $//'; }

# The user-mode build: our object ARMv4T, on Debian's shared SDL.
[ -z "$tree" ] || {
  object=$(find "$tree" -path '*splash_object.dir*' -name 'main.cpp.o' -print -quit)
  [ "$(arch_of "$object")" = v4T ] || fail "$object is not ARMv4T code ($(arch_of "$object"))"
  needed=$(needs "$tree/splash")
  [[ " $needed " == *" libSDL-1.2.so.0 "* ]] || fail "$tree/splash is not linked to libSDL-1.2.so.0 (it needs: $needed)"
  [[ "$needed" != *libstdc++* ]] || fail "splash needs libstdc++, which the console may lack (it needs: $needed)"
  grep -q "emulator=" "$tree/emulated-run.txt" || fail "the cross build names no emulator"
  echo "ok: $tree/splash, for qemu-arm's tests, is on Debian's shared SDL: it needs $needed"
}

# The card's: static, no program interpreter, no shared library, tagged v4T,
# and no instruction newer than ARMv4T in its code. objdump follows the
# mapping symbols ($a, $t, $d) to tell code from data and decodes it for the
# ARMv4T alone, so that a newer instruction shows as undefined. musl's
# atomics keep ARMv6 and ARMv7 versions that it picks at run time by the
# processor's own word (AT_HWCAP); on an ARMv4T it takes the kernel's helpers.
newer_than_v4t() { # PROGRAM: the functions holding instructions newer than ARMv4T
  "${prefix}objdump" -d -m armv4t "$1" | awk '
    /^[0-9a-f]+ <.*>:$/ { name = $2; gsub(/[<>:]/, "", name) }
    /<UNDEFINED>/ && name !~ /^__a_(barrier|cas)_v[67]$/ { bad[name] = 1 }
    END { for (n in bad) printf "%s ", n }'
}
object=$(find "$card_tree" -path '*splash_object.dir*' -name 'main.cpp.o' -print -quit)
[ "$(arch_of "$object")" = v4T ] || fail "$object is not ARMv4T code ($(arch_of "$object"))"
[ "$(arch_of "$sdl/lib/libSDL.a")" = v4T ] || fail "$sdl/lib/libSDL.a is not all ARMv4T code ($(arch_of "$sdl/lib/libSDL.a"))"
for program in "$card_tree/splash" $(sed -n 's/^\(pad_view\|first_frame\|first_pixel\)=//p' "$card_tree/handheld-tools.txt"); do
  ! "${prefix}readelf" -l "$program" | grep -q 'interpreter' || fail "$program has a program interpreter: not static"
  [ -z "$(needs "$program")" ] || fail "$program needs shared libraries: $(needs "$program")"
  [ "$(arch_of "$program")" = v4T ] || fail "$program is tagged $(arch_of "$program"), not v4T"
  newer=$(newer_than_v4t "$program")
  [ -z "$newer" ] || fail "$program holds instructions newer than ARMv4T in: $newer"
done
"${prefix}strip" -o "$card_tree/splash.stripped" "$card_tree/splash"
size=$(wc -c <"$card_tree/splash.stripped")
echo "ok: the card's splash ($size bytes stripped) is static, needs nothing at run time, and is ARMv4T" \
  "throughout: our code, SDL, the C library and GCC's helpers"
