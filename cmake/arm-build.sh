#!/usr/bin/env bash
# The two ARM cross builds, through cmake/gp2x.cmake with Debian's
# arm-linux-gnueabi- compilers, configured once and then built incrementally:
#   card TREE [SDL_DIR]       the SD card's splash, static, with SDL built for
#                             the handheld alone (cmake/handheld-sdl.sh, kept in
#                             SDL_DIR) and the C library built for its core
#                             linked in, and the emulated handheld's own programs
#                             (TREE/handheld-tools.txt names them): what
#                             ./run --handheld and the handheld tests run;
#   shared TREE [SYSROOT_DIR] splash, the pad and the frame probe against Debian's
#                             armel SDL 1.2 (a sysroot made by
#                             cmake/armel-sysroot.sh, kept in SYSROOT_DIR),
#                             shared, so that the ARM end-to-end tests can preload
#                             the pad and the probe into it under qemu-arm
#                             (TREE/emulated-run.txt says how to run them).
# Exit status 77, after one line on standard error, when the sysroot or the SDL
# source can't be had; 1, after the end of its log, when a build fails.
set -euo pipefail
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
kind=${1:-}
tree=${2:-}
if [ -z "$tree" ] || { [ "$kind" != card ] && [ "$kind" != shared ]; }; then
  echo "usage: cmake/arm-build.sh card|shared TREE [SDL_DIR|SYSROOT_DIR]" >&2
  exit 2
fi
cache_dir=${3:-}

cross_build() { # CMAKE_OPTION...
  mkdir -p "$(dirname "$tree")"
  cmake -S "$source_dir" -B "$tree" -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/gp2x.cmake" \
    -DGP2X_TOOLCHAIN_PREFIX=arm-linux-gnueabi- -DSPLASH_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" \
    >"$tree.configure.log" 2>&1 || {
    cat "$tree.configure.log" >&2
    exit 1
  }
  cmake --build "$tree" --parallel 2 -- VERBOSE=1 >"$tree.build.log" 2>&1 || {
    tail -n 40 "$tree.build.log" >&2
    exit 1
  }
}

if [ "$kind" = shared ]; then
  rm -f "$tree/emulated-run.txt" # none stale for the tests, whatever happens below
  sysroot=$("$source_dir/cmake/armel-sysroot.sh" ${cache_dir:+"$cache_dir"})
  cross_build -DGP2X_SYSROOT="$sysroot" -DSPLASH_TARGET_TEST_TOOLS=ON
  exit 0
fi
rm -f "$tree/handheld-tools.txt"
sdl=$("$source_dir/cmake/handheld-sdl.sh" ${cache_dir:+"$cache_dir"})
# A card tree configured with other compilers (before the handheld's own C
# library) is made anew: CMake keeps the compilers it first found.
if [ -f "$tree/CMakeCache.txt" ] && ! grep -q 'arm-handheld-linux-musleabi-g++' "$tree/CMakeCache.txt"; then
  rm -rf "$tree"
fi
cross_build -DGP2X_SDL="$sdl" -DSPLASH_HANDHELD_TOOLS=ON
