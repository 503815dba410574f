#!/usr/bin/env bash
# ./test's check of the converter's benchmark: `bench/converter --quick` runs
# and prints a row of figures for each picture, its floor first, its quality
# last (the figures themselves are the benchmark's business).
# usage: check_converter.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
out=$(SPLASH_BUILD_DIR="$2" "$1/bench/converter" --quick)
echo "$out"
number='[0-9]+(\.[0-9]+)?'
for row in "4032x3024 JPEG photo, as the sign \([0-9]+ KiB; floor: a whole decode\)" \
  "6000x4000 PNG, as the sign \([0-9]+ KiB; floor: a whole decode\)" \
  "6000x4000 HEIC photo, as the sign \([0-9]+ KiB; floor: a whole decode\)" \
  "SVG logo, as the logo \([0-9]+ KiB; floor: drawn at the logo's 320x32\)"; do
  if ! grep -Eq "^\| $row( \| $number){8}( \| ($number|-)){2} \|$" <<<"$out"; then
    echo "FAIL: no row for '$row' with its floor and figures"
    exit 1
  fi
done
