#!/usr/bin/env bash
# splash in a terminal, as ./run shows it without a display: the classic
# library's libcaca driver in a tmux pane, the pad loaded, Return is START.
# usage: terminal_check.sh SPLASH PAD_LIB PROBE_LIB ASSETS_DIR
set -euo pipefail
splash=$1 pad=$2 probe=$3 assets=$4
scratch=$(mktemp -d)
session="splash-terminal-$$"
trap 'tmux -L "$session" kill-server 2>/dev/null || true; rm -rf "$scratch"' EXIT
cp "$assets/sign.bmp" "$assets/logo.bmp" "$scratch/"

# -L: a tmux server of our own, whatever else runs on the machine.
tmux -L "$session" new-session -d -s "$session" -x 120 -y 40 -c "$scratch" \
  env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=caca LD_LIBRARY_PATH= \
  LD_PRELOAD="$probe:$pad" SPLASH_PROBE_OUT="$scratch" \
  sh -c "'$splash'; echo \$? > '$scratch/status'"

for _ in $(seq 100); do
  [ -e "$scratch/shown" ] && break
  sleep 0.1
done
[ -e "$scratch/shown" ] || {
  echo "FAIL: no frame shown"
  exit 1
}
sleep 0.5
screen=$(tmux -L "$session" capture-pane -p -t "$session")
# libcaca draws the picture with letters and signs; a blank pane means nothing was drawn.
drawn=$(tr -d ' \n' <<<"$screen" | wc -c)
if [ "$drawn" -lt 1000 ]; then
  echo "FAIL: the pane shows almost nothing ($drawn characters):"
  echo "$screen"
  exit 1
fi

tmux -L "$session" send-keys -t "$session" Enter
for _ in $(seq 100); do
  [ -e "$scratch/status" ] && break
  sleep 0.1
done
status=$(cat "$scratch/status" 2>/dev/null || echo "none")
tmux -L "$session" kill-server 2>/dev/null || true
if [ "$status" != 0 ]; then
  echo "FAIL: Return did not end splash with status 0 (status: $status)"
  exit 1
fi
grep -q '^joystick_opens=1$' "$scratch/probe.log"
echo "ok: the screen in the terminal ($drawn characters drawn), Return ended it with status 0"
