#!/usr/bin/env bash
# The handheld's processor, in the two cross builds of cmake/arm-build.sh:
#   TREE       splash, the pad and the frame probe against Debian's armel SDL
#              1.2, shared, for the ARM end-to-end tests (label arm), which
#              preload the pad and the probe into it under qemu-arm;
#   CARD_TREE  the SD card's splash, static, with SDL and the C library built
#              for the handheld linked in, and the emulated handheld's own
#              programs.
# Then it checks what each one is: the card's programs ARMv4T from their first
# instruction and needing nothing at run time; the user-mode tree on Debian's
# shared SDL.
# Exit status 77 (skip) when the sysroot, the SDL source or the emulator can't be had.
# usage: arm_build.sh SOURCE_DIR TREE SYSROOT_DIR SDL_DIR CARD_TREE
set -euo pipefail
source_dir=$1
tree=$2
sysroot_dir=$3
sdl_dir=$4
card_tree=$5
prefix=arm-linux-gnueabi-
# shellcheck source=cmake/lib.sh
source "$source_dir/cmake/lib.sh"

command -v qemu-arm >/dev/null || {
  echo "No qemu-arm (Debian's qemu-user): the ARM tests skip"
  exit 77
}
"$source_dir/cmake/arm-build.sh" shared "$tree" "$sysroot_dir"
"$source_dir/cmake/arm-build.sh" card "$card_tree" "$sdl_dir"
sdl=$("$source_dir/cmake/handheld-sdl.sh" "$sdl_dir")

fail() {
  echo "FAIL: $*"
  exit 1
}
needs() { "${prefix}readelf" -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ' | sed 's/ $//'; }
arch_of() { "${prefix}readelf" -A "$1" | sed -n 's/.*Tag_CPU_arch: //p' | sort -u | tr '\n' ' ' | sed 's/ $//'; }

# The user-mode build: our object ARMv4T, on Debian's shared SDL.
object=$(find "$tree" -path '*splash_object.dir*' -name 'main.cpp.o' -print -quit)
[ "$(arch_of "$object")" = v4T ] || fail "$object is not ARMv4T code ($(arch_of "$object"))"
needed=$(needs "$tree/splash")
[[ " $needed " == *" libSDL-1.2.so.0 "* ]] || fail "$tree/splash is not linked to libSDL-1.2.so.0 (it needs: $needed)"
[[ "$needed" != *libstdc++* ]] || fail "splash needs libstdc++, which the console may lack (it needs: $needed)"
[ -n "$(tool_setting "$tree/emulated-run.txt" emulator)" ] || fail "the cross build names no emulator"
echo "ok: $tree/splash, for qemu-arm's tests, is on Debian's shared SDL: it needs $needed"

# The card's: static, no program interpreter, no shared library, tagged v4T,
# and no instruction newer than ARMv4T in its code. objdump follows the
# mapping symbols ($a, $t, $d) to tell code from data and decodes it for the
# ARMv4T alone, so that a newer instruction shows as undefined: none at all,
# since the card's C library keeps one thread with plain atomics
# (cmake/musl-patches/).
newer_than_v4t() { # PROGRAM: the functions holding instructions newer than ARMv4T
  "${prefix}objdump" -d -m armv4t "$1" | awk '
    /^[0-9a-f]+ <.*>:$/ { name = $2; gsub(/[<>:]/, "", name) }
    /<UNDEFINED>/ { bad[name] = 1 }
    END { for (n in bad) printf "%s ", n }'
}
object=$(find "$card_tree" -path '*splash_object.dir*' -name 'main.cpp.o' -print -quit)
[ "$(arch_of "$object")" = v4T ] || fail "$object is not ARMv4T code ($(arch_of "$object"))"
[ "$(arch_of "$sdl/lib/libSDL.a")" = v4T ] || fail "$sdl/lib/libSDL.a is not all ARMv4T code ($(arch_of "$sdl/lib/libSDL.a"))"
tools="$card_tree/handheld-tools.txt"
for program in "$card_tree/splash" "$(tool_setting "$tools" pad_view)" "$(tool_setting "$tools" first_frame)" \
  "$(tool_setting "$tools" first_pixel)"; do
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

# Its zip, whose layout is the SDK zip's, is named for what it runs on and says
# inside what that is, how it goes onto the card and how the menu starts it.
zip=splash-1.0-gp2x-firmware-and-arm-linux-eabi.zip
(cd "$card_tree" && cpack >/dev/null) || fail "no package in $card_tree"
[ -f "$card_tree/$zip" ] || fail "the card's package is not $zip: $(cd "$card_tree" && ls ./*.zip)"
rm -rf "$card_tree/zip-check"
mkdir -p "$card_tree/zip-check"
(cd "$card_tree/zip-check" && cmake -E tar xf "../$zip")
note="$card_tree/zip-check/splash/README.txt"
[ -f "$note" ] || fail "$zip holds no splash/README.txt"
for words in "stock firmware" "EABI kernel" "ARMv4T processor or later" "Unzip this zip at the root of the card" \
  "start splash.gpe" "200 MHz"; do
  grep -q "$words" "$note" || fail "the zip's README.txt does not say '$words'"
done
echo "ok: $zip ($(wc -c <"$card_tree/$zip") bytes) says in its README.txt what it runs on (the console's stock" \
  "firmware, ARM Linux with an EABI kernel), how it goes onto the card and how the menu starts it"
