#!/usr/bin/env bash
# Cross-compiles src/main.cpp through cmake/gp2x.cmake with Debian's ARM EABI
# compilers and checks that the object is ARM code for the ARMv4T (ARM920T).
# No ARM build of SDL can be linked here, so the check stops at the object,
# built against the build machine's SDL headers.
# usage: cross_check.sh SOURCE_DIR SCRATCH_DIR
set -euo pipefail
source_dir=$1
scratch=$2
prefix=arm-linux-gnueabi-

rm -rf "$scratch"
cmake -S "$source_dir" -B "$scratch" -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/gp2x.cmake" \
  -DGP2X_TOOLCHAIN_PREFIX="$prefix" -DSDL_CONFIG="$(command -v sdl-config)" -DSPLASH_WERROR=ON >/dev/null
cmake --build "$scratch" --target splash_object -- VERBOSE=1 >"$scratch/build.log"

grep -q -- '-march=armv4t -mtune=arm920t' "$scratch/build.log" || {
  echo "FAIL: the ARM920T flags were not used"
  exit 1
}
grep -q -- '-std=c++98' "$scratch/build.log" || {
  echo "FAIL: not compiled as C++98"
  exit 1
}
object=$(find "$scratch" -name 'main.cpp.o' -print -quit)
attributes=$("${prefix}readelf" -h -A "$object")
for want in 'Machine: *ARM' 'Tag_CPU_arch: v4T' 'Tag_ARM_ISA_use: Yes'; do
  if ! grep -Eq "$want" <<<"$attributes"; then
    echo "FAIL: $object lacks '$want':"
    echo "$attributes"
    exit 1
  fi
done
echo "ok: $object is ARM code for ARMv4T"
