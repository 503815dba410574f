#!/usr/bin/env bash
# ./test's check of the first-frame benchmark: bench/first_frame boots the
# emulated handheld and prints both tables, with a figure in every cell that
# should have one (the figures themselves are the benchmark's business).
# usage: check_first_frame.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
status=0
out=$(SPLASH_BUILD_DIR="$2" "$1/bench/first_frame") || status=$?
echo "$out"
[ "$status" -eq 0 ] || exit "$status"
number='[0-9]+\.[0-9]{2}'
fail() {
  echo "FAIL: $*"
  exit 1
}
for program in "the card's splash \(SDL linked in\)" "the same, SDL_FB_BROKEN_MODES=1" "splash on Debian's shared SDL"; do
  grep -Eq "^\| $program( \| $number){8} \|$" <<<"$out" || fail "no row of figures for '$program'"
done
grep -Eq "^\| a bare program writing the sign's first pixel to /dev/fb0( \|){7} $number \| \|$" <<<"$out" ||
  fail "no figure for the bare program"
for step in SDL_Init SDL_VideoInit FB_OpenKeyboard SDL_JoystickInit SDL_SetVideoMode SDL_JoystickOpen SDL_Flip \
  SDL_Quit FB_CloseKeyboard; do
  grep -Eq "^\| $step \| [0-9]+( \| $number){3} \|$" <<<"$out" || fail "no figures for SDL's step $step"
done
