#!/usr/bin/env bash
# ./run as a person uses it without a display: its options, then the screen in
# a terminal (the classic library's libcaca driver, in a tmux pane of our own)
# with the pad loaded, ended by Return as START would end it.
# usage: run_check.sh SOURCE_DIR PROBE_LIB
set -euo pipefail
root=$1 probe=$2
scratch=$(mktemp -d)
session="splash-run-$$"
trap 'tmux -L "$session" kill-server 2>/dev/null || true; rm -rf "$scratch"' EXIT

fail() {
  echo "FAIL: $*"
  exit 1
}

# Options: help, and each wrong one refused with one line and status 2.
"$root/run" --help | grep -q '^usage: ./run' || fail "./run --help prints no usage"
for wrong in "--scale 0" "--scale x" "--scale" "--library sdl2" "--library classic --scale 2" "--fullscreen" \
  "--sign $root/tests/pictures/photo.jpg" "--logo"; do
  status=0
  # shellcheck disable=SC2086 # the words are the options
  "$root/run" $wrong 2>"$scratch/err" || status=$?
  if [ "$status" -ne 2 ] || [ "$(wc -l <"$scratch/err")" -ne 1 ]; then
    fail "./run $wrong: status $status, message: $(cat "$scratch/err")"
  fi
done

# The terminal view. The probe (preloaded ahead of the pad, which ./run adds)
# notes the frames and the library.
tmux -L "$session" new-session -d -s "$session" -x 120 -y 40 \
  env -u DISPLAY -u WAYLAND_DISPLAY LD_PRELOAD="$probe" SPLASH_PROBE_OUT="$scratch" \
  sh -c "'$root/run' 2>'$scratch/notice'; echo \$? > '$scratch/status'"
for _ in $(seq 300); do
  [ -e "$scratch/shown" ] && break
  sleep 0.1
done
[ -e "$scratch/shown" ] || fail "no frame shown; ./run said: $(cat "$scratch/notice")"
sleep 0.5
screen=$(tmux -L "$session" capture-pane -p -t "$session")
# libcaca draws the picture with letters and signs; a blank pane means nothing was drawn.
drawn=$(tr -d ' \n' <<<"$screen" | wc -c)
[ "$drawn" -ge 1000 ] || fail "the pane shows almost nothing ($drawn characters): $screen"

tmux -L "$session" send-keys -t "$session" Enter
for _ in $(seq 100); do
  [ -e "$scratch/status" ] && break
  sleep 0.1
done
status=$(cat "$scratch/status" 2>/dev/null || echo none)
[ "$status" = 0 ] || fail "Return did not end it with status 0 (status: $status)"
[ "$(cat "$scratch/notice")" = "No display: showing the screen in this terminal. Return (START) or Ctrl-C ends it." ] ||
  fail "the notice was: $(cat "$scratch/notice")"
grep -q '^sdl_version=1.2.15$' "$scratch/probe.log" || fail "not the classic library: $(head -1 "$scratch/probe.log")"
grep -q '^taken_before_last_flip_10=1$' "$scratch/probe.log" || fail "Return did not arrive as the pad's button"
echo "ok: ./run's options, and the screen in the terminal ($drawn characters) until Return"
