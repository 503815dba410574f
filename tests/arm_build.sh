#!/usr/bin/env bash
# The handheld's processor: links splash through cmake/gp2x.cmake against
# Debian's armel SDL 1.2 (a sysroot made by cmake/armel-sysroot.sh) with
# Debian's arm-linux-gnueabi- compilers, with the pad and the frame probe built
# for ARM too, and checks the program: ARMv4T code, linked to libSDL-1.2.so.0,
# needing no libstdc++. The ARM end-to-end tests (label arm) then run it under
# qemu-arm. Exit status 77 (skip) when the sysroot or the emulator can't be had.
# usage: arm_build.sh SOURCE_DIR TREE SYSROOT_DIR
set -euo pipefail
source_dir=$1
tree=$2
sysroot_dir=$3
prefix=arm-linux-gnueabi-

rm -f "$tree/emulated-run.txt" # no stale one for the tests, whatever happens below
command -v qemu-arm >/dev/null || {
  echo "No qemu-arm (Debian's qemu-user): the ARM tests skip"
  exit 77
}
status=0
sysroot=$("$source_dir/cmake/armel-sysroot.sh" "$sysroot_dir") || status=$?
[ "$status" -eq 0 ] || exit "$status" # 77, with its line, when it can't be had

cmake -S "$source_dir" -B "$tree" -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/gp2x.cmake" \
  -DGP2X_TOOLCHAIN_PREFIX="$prefix" -DGP2X_SYSROOT="$sysroot" -DSPLASH_TARGET_TEST_TOOLS=ON \
  -DSPLASH_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$tree.configure.log" 2>&1 || {
  cat "$tree.configure.log"
  exit 1
}
cmake --build "$tree" --parallel 2 -- VERBOSE=1 >"$tree.build.log" 2>&1 || {
  tail -n 40 "$tree.build.log"
  exit 1
}

fail() {
  echo "FAIL: $*"
  exit 1
}
object=$(find "$tree" -path '*splash_object.dir*' -name 'main.cpp.o' -print -quit)
"${prefix}readelf" -A "$object" | grep -Eq 'Tag_CPU_arch: v4T' || fail "$object is not ARMv4T code"
needed=$("${prefix}readelf" -d "$tree/splash" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
[[ " $needed" == *" libSDL-1.2.so.0 "* ]] || fail "splash is not linked to libSDL-1.2.so.0 (it needs: $needed)"
[[ "$needed" != *libstdc++* ]] || fail "splash needs libstdc++, which the console may lack (it needs: $needed)"
grep -q "emulator=" "$tree/emulated-run.txt" || fail "the cross build names no emulator"
echo "ok: $tree/splash is linked ARMv4T code; it needs $needed"
