#!/usr/bin/env bash
# Your own pictures in the build: -DSPLASH_SIGN and -DSPLASH_LOGO convert them
# at build time, and the build folder and the SD card's zip hold them (and an
# icon from the sign) in place of ours; in the handheld's cross build too, where
# the converter is built and run on the build machine.
# usage: own_pictures_check.sh SOURCE_DIR SCRATCH_DIR CONVERTER [HANDHELD_SDL]
set -euo pipefail
source_dir=$1
scratch=$2
converter=$3
sdl=${4:-}
sign="$source_dir/tests/pictures/photo.jpg"
logo="$source_dir/tests/pictures/logo.gif"

fail() {
  echo "FAIL: $*"
  exit 1
}

rm -rf "$scratch"
mkdir -p "$scratch/direct"
"$converter" --icon "$scratch/direct/splash.png" "$sign" "$logo" "$scratch/direct" >/dev/null

# check_tree TREE ZIP_NAME [PICTURES_DIR]: the build folder's pictures and the
# zip's are those of PICTURES_DIR (default: the converted ones).
check_tree() {
  local tree=$1 zip=$2 pictures=${3:-$scratch/direct} name
  (cd "$tree" && cpack >/dev/null) || fail "no package in $tree"
  rm -rf "$tree/unpacked"
  mkdir -p "$tree/unpacked"
  (cd "$tree/unpacked" && cmake -E tar xf "../$zip")
  for name in sign.bmp logo.bmp splash.png; do
    cmp -s "$pictures/$name" "$tree/$name" || fail "$tree/$name is not $pictures/$name"
    cmp -s "$pictures/$name" "$tree/unpacked/splash/$name" || fail "$zip holds another $name than $pictures/"
  done
}

cmake -S "$source_dir" -B "$scratch/host" -DBUILD_TESTING=OFF -DSPLASH_WERROR=ON \
  -DSPLASH_SIGN="$sign" -DSPLASH_LOGO="$logo" >"$scratch/host.log" 2>&1 || fail "configure: $(tail -n 5 "$scratch/host.log")"
cmake --build "$scratch/host" --parallel 2 >>"$scratch/host.log" 2>&1 || fail "build: $(tail -n 20 "$scratch/host.log")"
check_tree "$scratch/host" "splash-1.0-$(uname -m).zip"

# Going back: configured without them, the build folder and the zip hold ours again.
cmake "$scratch/host" -USPLASH_SIGN -USPLASH_LOGO >>"$scratch/host.log" 2>&1 || fail "configure back: $(tail -n 5 "$scratch/host.log")"
cmake --build "$scratch/host" --parallel 2 >>"$scratch/host.log" 2>&1 || fail "build back: $(tail -n 20 "$scratch/host.log")"
check_tree "$scratch/host" "splash-1.0-$(uname -m).zip" "$source_dir/assets"
# ...and forth again: your pictures, though older than ours in the build folder, are converted again.
cmake "$scratch/host" -DSPLASH_SIGN="$sign" -DSPLASH_LOGO="$logo" >>"$scratch/host.log" 2>&1 || fail "configure forth"
cmake --build "$scratch/host" --parallel 2 >>"$scratch/host.log" 2>&1 || fail "build forth: $(tail -n 20 "$scratch/host.log")"
check_tree "$scratch/host" "splash-1.0-$(uname -m).zip"

# Both given or neither: one given alone is refused at configure time.
if cmake -S "$source_dir" -B "$scratch/half" -DBUILD_TESTING=OFF -DSPLASH_SIGN="$sign" >"$scratch/half.log" 2>&1; then
  fail "SPLASH_SIGN without SPLASH_LOGO was taken"
fi
grep -q "SPLASH_SIGN and SPLASH_LOGO go together" "$scratch/half.log" || fail "no reason given: $(cat "$scratch/half.log")"

if [ -z "$sdl" ] || [ ! -f "$sdl/.splash-handheld-sdl" ]; then
  echo "ok: your pictures in the build and its zip (no SDL built for the handheld: the cross build's part skipped)"
  exit 0
fi
cmake -S "$source_dir" -B "$scratch/arm" -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/gp2x.cmake" \
  -DGP2X_TOOLCHAIN_PREFIX=arm-linux-gnueabi- -DGP2X_SDL="$sdl" -DSPLASH_WERROR=ON \
  -DSPLASH_SIGN="$sign" -DSPLASH_LOGO="$logo" >"$scratch/arm.log" 2>&1 || fail "ARM configure: $(tail -n 5 "$scratch/arm.log")"
cmake --build "$scratch/arm" >>"$scratch/arm.log" 2>&1 || fail "ARM build: $(tail -n 20 "$scratch/arm.log")"
check_tree "$scratch/arm" splash-1.0-gp2x-firmware-and-arm-linux-eabi.zip
arm-linux-gnueabi-readelf -h "$scratch/arm/unpacked/splash/splash" | grep -q 'Machine: *ARM' || fail "the zip's splash is not ARM"
echo "ok: your pictures in the build and its zip, on the desktop and in the handheld's cross build"
