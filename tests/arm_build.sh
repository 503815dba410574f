#!/usr/bin/env bash
# The handheld's processor, in two cross builds through cmake/gp2x.cmake with
# Debian's arm-linux-gnueabi- compilers:
#   TREE       splash, the pad and the frame probe against Debian's armel SDL
#              1.2 (a sysroot made by cmake/armel-sysroot.sh), shared, so that
#              the ARM end-to-end tests (label arm) can preload the pad and the
#              probe into it under qemu-arm;
#   CARD_TREE  the SD card's splash, with SDL built for the handheld alone
#              (cmake/handheld-sdl.sh) linked in, and the emulated handheld's
#              own programs.
# Then it checks what each one is: ARMv4T code of ours and SDL's, what is
# Debian's ARMv5TE, what each needs at run time.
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

# The card's: our object and every object of SDL ARMv4T, and the C library
# alone at run time. What else went into the program is Debian's ARMv5TE.
object=$(find "$card_tree" -path '*splash_object.dir*' -name 'main.cpp.o' -print -quit)
[ "$(arch_of "$object")" = v4T ] || fail "$object is not ARMv4T code ($(arch_of "$object"))"
[ "$(arch_of "$sdl/lib/libSDL.a")" = v4T ] || fail "$sdl/lib/libSDL.a is not all ARMv4T code ($(arch_of "$sdl/lib/libSDL.a"))"
needed=$(needs "$card_tree/splash")
[ "$needed" = libc.so.6 ] || fail "the card's splash needs more than the C library: $needed"
v5te=()
for part in crt1.o crti.o crtbegin.o crtend.o crtn.o libgcc.a libc_nonshared.a libc.so.6; do
  file=$("${prefix}gcc" -print-file-name="$part")
  [ "$(arch_of "$file")" = v4T ] || v5te+=("$part ($(arch_of "$file"))")
done
[ "$(arch_of "$card_tree/splash")" = v4T ] || [ "${#v5te[@]}" -gt 0 ] ||
  fail "the card's splash is $(arch_of "$card_tree/splash") code, but none of its parts says so"
"${prefix}strip" -o "$card_tree/splash.stripped" "$card_tree/splash"
size=$(wc -c <"$card_tree/splash.stripped")
echo "ok: the card's splash ($size bytes stripped) has SDL linked in and needs only $needed;" \
  "our code and SDL are ARMv4T; Debian's ${v5te[*]} are not, so the program is tagged $(arch_of "$card_tree/splash")"
