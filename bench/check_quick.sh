#!/usr/bin/env bash
# ./test's check of the benchmark: `bench/bench --quick` runs and prints its
# whole table (the figures themselves are the benchmark's business).
# usage: check_quick.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
out=$(SPLASH_BUILD_DIR="$2" "$1/bench/bench" --quick)
echo "$out"
number='[0-9]+(\.[0-9]+)?'
for row in "copy limit: memcpy of [0-9]+ bytes \| -" \
  "shipped 16-bit \| classic 1.2.15" "shipped 16-bit \| sdl12-compat" \
  "24-bit \| classic 1.2.15" "24-bit \| sdl12-compat" \
  "8-bit palette \| classic 1.2.15" "8-bit palette \| sdl12-compat"; do
  if ! grep -Eq "^\| $row \| $number \| $number \| ($number|-) \| $number \| $number \| $number \|$" <<<"$out"; then
    echo "FAIL: no row for '$row' with figures"
    exit 1
  fi
done
# The ARM rows, when the ARM build is there (tests/arm_build.sh made it).
if [ -f "$2/arm/emulated-run.txt" ]; then
  for row in "copy limit: memcpy of [0-9]+ bytes" "shipped 16-bit" "24-bit" "8-bit palette"; do
    if ! grep -Eq "^\| $row \| [0-9]+ \| $number \|$" <<<"$out"; then
      echo "FAIL: no ARM row for '$row' with figures"
      exit 1
    fi
  done
  grep -q '^arm: a 24-bit frame costs' <<<"$out" || {
    echo "FAIL: the ARM comparison lines are missing"
    exit 1
  }
fi
grep -q '^classic: a 24-bit frame costs' <<<"$out" || {
  echo "FAIL: the comparison lines are missing"
  exit 1
}
