#!/usr/bin/env bash
# ./run --card as a person types it, in a copy of the tree: the no-SDK SD
# card's zip from your pictures, converted with the converter's options given
# (--dither ordered), its sign.bmp and logo.bmp those of the converter run by
# hand with them; ./run says where the zip is and lists it; then --card alone
# puts ours back in it. Skipped (77) without SDL built for the handheld in
# the cache (arm.build makes it), as a fresh machine would build it first.
# usage: card_check.sh SOURCE_DIR SCRATCH_DIR CONVERTER HANDHELD_SDL
set -euo pipefail
source_dir=$1
scratch=$2
converter=$3
sdl=$4
sign="$source_dir/tests/pictures/photo.jpg"
logo="$source_dir/tests/pictures/logo.gif"

fail() {
  echo "FAIL: $*"
  exit 1
}
if [ ! -f "$sdl/.splash-handheld-sdl" ]; then
  echo "skipped: no SDL built for the handheld in $sdl (arm.build makes it)"
  exit 77
fi

rm -rf "$scratch"
mkdir -p "$scratch/tree" "$scratch/direct" "$scratch/unpacked"
# The tree as it is, committed or not, without its build folders.
(cd "$source_dir" && git ls-files -co --exclude-standard -z | grep -zv '^build' |
  xargs -0 cp --parents -t "$scratch/tree")
"$converter" --dither ordered --icon "$scratch/direct/splash.png" "$sign" "$logo" "$scratch/direct" >/dev/null

(cd "$scratch/tree" && ./run --card --sign "$sign" --logo "$logo" --dither ordered) >"$scratch/said" 2>&1 ||
  fail "./run --card failed: $(tail -n 20 "$scratch/said")"
zip=$(sed -n 's|^The SD card.s zip: build-card/\(.*\.zip\)\. Unzip it at the root of the card; it holds:$|\1|p' "$scratch/said")
if [ -z "$zip" ] || [ ! -f "$scratch/tree/build-card/$zip" ]; then
  fail "no zip named: $(cat "$scratch/said")"
fi
grep -qx '  splash/sign.bmp' "$scratch/said" || fail "the zip's listing lacks sign.bmp: $(cat "$scratch/said")"
(cd "$scratch/unpacked" && cmake -E tar xf "$scratch/tree/build-card/$zip")
for name in sign.bmp logo.bmp splash.png; do
  cmp -s "$scratch/direct/$name" "$scratch/unpacked/splash/$name" ||
    fail "the zip's $name is not the converter's, with --dither ordered"
done

# Without pictures: ours again.
(cd "$scratch/tree" && ./run --card) >"$scratch/said-ours" 2>&1 || fail "./run --card failed: $(cat "$scratch/said-ours")"
rm -rf "$scratch/unpacked" && mkdir -p "$scratch/unpacked"
(cd "$scratch/unpacked" && cmake -E tar xf "$scratch/tree/build-card/$zip")
for name in sign.bmp logo.bmp splash.png; do
  cmp -s "$source_dir/assets/$name" "$scratch/unpacked/splash/$name" || fail "the zip's $name is not ours again"
done
rm -rf "$scratch"
echo "ok: ./run --card made $zip from your pictures (--dither ordered), then from ours"
