#!/usr/bin/env bash
# The emulated handheld's SD card: a FAT image (made and filled without
# mounting it) holding the card tree's package unzipped at its root, as the
# README says to unzip it on a real card. QEMU wants a card whose size is a
# power of two.
# usage: make_card.sh IMAGE CARD_TREE [OWN_CARD_TREE]
#   CARD_TREE's package goes on the card as splash/; OWN_CARD_TREE's, a cross
#   build with -DSPLASH_SIGN and -DSPLASH_LOGO, as splash-own/ when it is built.
#   The unzipped folders stay beside IMAGE.
set -euo pipefail
image=$1
card_tree=$2
own_tree=${3:-}

fail() {
  echo "FAIL: $*"
  exit 1
}

add_package() { # TREE FOLDER: that tree's package, unzipped, as FOLDER/ on the card
  local tree=$1 folder=$2 unpacked zip
  (cd "$tree" && cpack >/dev/null) || fail "no package in $tree"
  unpacked="$(dirname "$image")/unpacked-$folder"
  rm -rf "$unpacked"
  mkdir -p "$unpacked"
  zip=$(sed -n 's/^set(CPACK_PACKAGE_FILE_NAME "\(.*\)")$/\1/p' "$tree/CPackConfig.cmake").zip
  (cd "$unpacked" && cmake -E tar xf "$tree/$zip")
  [ "$folder" = splash ] || mv "$unpacked/splash" "$unpacked/$folder"
  MTOOLS_SKIP_CHECK=1 mcopy -s -i "$image" "$unpacked/$folder" ::/
}
rm -f "$image"
mkfs.vfat -C -n GP2X "$image" 32768 >/dev/null
add_package "$card_tree" splash
if [ -n "$own_tree" ] && [ -f "$own_tree/CMakeCache.txt" ]; then
  add_package "$own_tree" splash-own
fi
