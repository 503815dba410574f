#!/usr/bin/env bash
# For bench/first_frame: the programs it times on the emulated handheld, in a
# folder that handheld/make_machine.sh --bench packs as an archive the kernel
# unpacks over the machine's root. The card's splash and the same splash on
# Debian's shared SDL (from BENCH_TREE, with that SDL, Debian's C library, its
# loader and all they need, which no console has), each timed, and a bare
# program that writes one pixel to the kernel's framebuffer.
# usage: bench_root.sh BENCH_TREE CARD_TREE INTO_DIR
set -euo pipefail
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=cmake/lib.sh
source "$source_dir/cmake/lib.sh"
bench_tree=$1
card_tree=$2
into=$3
prefix=arm-linux-gnueabi-

fail() {
  echo "FAIL: $*"
  exit 1
}

bench_run="$bench_tree/emulated-run.txt"
card_tools="$card_tree/handheld-tools.txt"
mkdir -p "$into/bench"
cp "$(tool_setting "$card_tools" first_frame)" "$into/bench/splash-card"
cp "$(tool_setting "$card_tools" first_pixel)" "$into/bench/fb-first-pixel"
cp "$(tool_setting "$bench_run" first_frame)" "$into/bench/splash-debian-sdl"
cp "$source_dir/bench/first_frame_guest" "$into/bench/run"
sysroot=$(tool_setting "$bench_run" sysroot)
libc_dir=$(dirname "$("${prefix}gcc" -print-file-name=libc.so.6)")
search_dirs=("$libc_dir" "$sysroot/lib/arm-linux-gnueabi" "$sysroot/usr/lib/arm-linux-gnueabi" "$sysroot/lib"
  "$sysroot/usr/lib" "$sysroot"/usr/lib/arm-linux-gnueabi/*/)

# The libraries PROGRAM needs, and what those need, from search_dirs, into INTO_DIR.
copy_libraries() { # INTO_DIR PROGRAM
  local into=$1 file needed found dir
  local queue=("$2")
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
# SDL with the 41 libraries it needs, and the loader where the program asks for it.
copy_libraries "$into/lib/arm-linux-gnueabi" "$into/bench/splash-debian-sdl"
interpreter=$("${prefix}readelf" -l "$into/bench/splash-debian-sdl" | sed -n 's/.*interpreter: \(.*\)\]/\1/p')
mkdir -p "$into$(dirname "$interpreter")"
cp -L "$libc_dir/$(basename "$interpreter")" "$into$interpreter"
