#!/usr/bin/env bash
# ./run as a person uses it without a display: its options, then the screen in
# a terminal (drawn by the pad, in a tmux pane of our own), ended by Return as
# START would end it, and by Ctrl-C. terminal_view_test.cpp judges what the
# pane shows, cell by cell.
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
  "--sign $root/tests/pictures/photo.jpg" "--logo" "--handheld --scale 2" \
  "--handheld --sign $root/tests/pictures/photo.jpg" "--dither none" "--enlarge" "--no-scale --scale 2"; do
  status=0
  # shellcheck disable=SC2086 # the words are the options
  "$root/run" $wrong 2>"$scratch/err" || status=$?
  if [ "$status" -ne 2 ] || [ "$(wc -l <"$scratch/err")" -ne 1 ]; then
    fail "./run $wrong: status $status, message: $(cat "$scratch/err")"
  fi
done

# --version: splash's version (CMakeLists.txt's) and the libraries' as
# pkg-config finds them, at once and from a copy of the sources never built:
# it builds nothing.
fresh="$scratch/fresh"
mkdir -p "$fresh/scripts"
cp "$root/run" "$root/CMakeLists.txt" "$fresh/"
cp "$root/scripts/common.sh" "$fresh/scripts/"
for library in classic compat; do
  "$fresh/run" --library "$library" --version >"$scratch/version" 2>&1 || fail "./run --version: $(cat "$scratch/version")"
  [ ! -e "$fresh/build" ] || fail "./run --version built something"
  sdl=$([ "$library" = classic ] && echo "the classic SDL $(pkg-config --modversion sdl)" ||
    echo "sdl12-compat $(dpkg-query -W -f='${Version}' libsdl1.2-compat | sed 's/[-+~].*//')")
  expected="splash $(sed -n 's/^project(splash VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
SDL 1.2: $sdl (asked for)
SDL_image $(pkg-config --modversion SDL_image)
libvips $(pkg-config --modversion vips)
libchafa $(pkg-config --modversion chafa)"
  [ "$(cat "$scratch/version")" = "$expected" ] ||
    fail "./run --library $library --version said:
$(cat "$scratch/version")
not:
$expected"
done
said=$(env -u DISPLAY -u WAYLAND_DISPLAY "$fresh/run" --version)
grep -qx 'SDL 1.2: the classic SDL [0-9.]* (without a display; --library compat for the other)' <<<"$said" ||
  fail "./run --version without a display does not name the classic library: $said"
echo "ok: ./run --version: $(tr '\n' ';' <"$scratch/version")"

# --name=value as well as --name value: each refused for its value, not as an
# unknown option.
while IFS='|' read -r typed said; do
  status=0
  # shellcheck disable=SC2086 # the words are the options
  "$root/run" $typed 2>"$scratch/err" || status=$?
  if [ "$status" -ne 2 ] || ! grep -qF -- "$said" "$scratch/err"; then
    fail "./run $typed: status $status, message: $(cat "$scratch/err")"
  fi
done <<'TABLE'
--scale=0|--scale is a whole number from 1 to 8, not '0'
--library=sdl2|--library is compat or classic, not 'sdl2'
--sign=|--sign needs a value
--sign=photo.jpg|--sign and --logo go together
--library=classic --scale=2|only sdl12-compat scales its window
TABLE

# Neither a display nor a terminal (standard output a file): one line that
# says so, and status 1, at once, before anything is built (the fresh copy has
# no build); with a display that can't be opened, the same after the check.
while IFS='|' read -r where said; do
  status=0
  # shellcheck disable=SC2086 # the words are the variables
  timeout 20 env -u DISPLAY -u WAYLAND_DISPLAY $where </dev/null >"$scratch/out" 2>"$scratch/err" || status=$?
  if [ "$status" -ne 1 ] || [ "$(wc -l <"$scratch/err")" -ne 1 ] || ! grep -qF -- "$said" "$scratch/err"; then
    fail "$where without a terminal: status $status (124: it did not end), message: $(cat "$scratch/err")"
  fi
  [ ! -s "$scratch/out" ] || fail "$where without a terminal wrote to standard output: $(head -c 200 "$scratch/out")"
done <<TABLE
$fresh/run|./run: there is neither a display (DISPLAY or WAYLAND_DISPLAY) nor a terminal to show the screen in
DISPLAY=:9999 $root/run|, and standard output is not a terminal to show the screen in instead
TABLE
[ ! -e "$fresh/build" ] || fail "./run without a display or a terminal built something"
echo "ok: ./run with neither a display nor a terminal says so and ends"

# The converter's options, passed on with your pictures: the converter's
# lines say it did as they ask. splash ends at its first frame (the pad's START).
while IFS='|' read -r sign options said; do
  out="$scratch/converting"
  rm -rf "$out" && mkdir -p "$out"
  tmux -L "$session" new-session -d -s "$session" -x 120 -y 40 \
    env -u DISPLAY -u WAYLAND_DISPLAY GP2X_PAD_SCRIPT='1:press 8' \
    sh -c "'$root/run' --sign '$root/tests/$sign' --logo '$root/tests/pictures/logo.gif' $options \
      2>'$out/err'; echo \$? >'$out/status'"
  for _ in $(seq 600); do
    [ -e "$out/status" ] && break
    sleep 0.1
  done
  tmux -L "$session" kill-server 2>/dev/null || true
  [ "$(cat "$out/status" 2>/dev/null)" = 0 ] || fail "./run $options: status $(cat "$out/status" 2>/dev/null || echo none): $(cat "$out/err")"
  grep -qF -- "$said" "$out/err" || fail "./run $options: the converter did not say '$said': $(cat "$out/err")"
done <<'TABLE'
pictures/photo.jpg|--dither ordered --no-scale|JPEG 400x300, kept as it is at (60,0)
pictures/photo.jpg|--dither=ordered|, ordered dithering -> 
bmpsuite/g/rgb24.bmp|--enlarge|BMP 127x64 enlarged 2 times
TABLE
echo "ok: ./run passes the converter's options on"

# The terminal view, ended by a key as a person ends it: Return (START, the
# pad's button 8) or Ctrl-C (the quit event), each with status 0. While it runs
# the pane's last row and its title say how to leave. The probe (preloaded
# ahead of the pad, which ./run adds) notes the frames and the library.
leave=" splash: Return (START) or Ctrl-C ends it "
view_ends_on() { # KEY (tmux's name) EVENT (what splash must have taken: 10 a button, 12 quit)
  local key=$1 event=$2 out="$scratch/$1" screen drawn status
  mkdir -p "$out"
  tmux -L "$session" new-session -d -s "$session" -x 120 -y 40 \
    env -u DISPLAY -u WAYLAND_DISPLAY LD_PRELOAD="$probe" SPLASH_PROBE_OUT="$out" \
    sh -c "'$root/run' 2>'$out/notice'; echo \$? > '$out/status'"
  for _ in $(seq 300); do
    [ -e "$out/shown" ] && break
    sleep 0.1
  done
  [ -e "$out/shown" ] || fail "no frame shown; ./run said: $(cat "$out/notice")"
  # The notice is written after the first frame: wait for it, not for a time.
  for _ in $(seq 100); do
    screen=$(tmux -L "$session" capture-pane -p -t "$session")
    [ "$(tail -n 1 <<<"$screen")" = "${leave% }" ] && break
    sleep 0.1
  done
  [ "$(tail -n 1 <<<"$screen")" = "${leave% }" ] || fail "the last row is not the notice: $(tail -n 1 <<<"$screen")"
  [ "$(tmux -L "$session" display -p -t "$session" '#{pane_title}')" = "$leave" ] ||
    fail "the title is not the notice: $(tmux -L "$session" display -p -t "$session" '#{pane_title}')"
  # The picture is drawn in colours, each change of colour a sequence of its
  # own in what tmux captures: a pane without them shows nothing.
  drawn=$(tmux -L "$session" capture-pane -e -p -t "$session" | head -n -1 |
    grep -o $'\e\[[0-9;]*[34]8;[25];[0-9;]*m' | wc -l)
  [ "$drawn" -ge 500 ] || fail "the pane shows almost nothing ($drawn colours set): $screen"

  tmux -L "$session" send-keys -t "$session" "$key"
  for _ in $(seq 100); do
    [ -e "$out/status" ] && break
    sleep 0.1
  done
  status=$(cat "$out/status" 2>/dev/null || echo none)
  [ "$status" = 0 ] || fail "$key did not end it with status 0 (status: $status)"
  tmux -L "$session" kill-server 2>/dev/null || true
  [ "$(cat "$out/notice")" = "No display: the screen in this terminal. Return (START) or Ctrl-C ends it." ] ||
    fail "the notice was: $(cat "$out/notice")"
  grep -q '^sdl_version=1.2.15$' "$out/probe.log" || fail "not the classic library: $(head -1 "$out/probe.log")"
  grep -q "^taken_before_last_flip_$event=1\$" "$out/probe.log" ||
    fail "$key did not arrive as event $event: $(grep '^taken_before_last_flip' "$out/probe.log" | tr '\n' ' ')"
  echo "ok: the screen in the terminal ($drawn colours set), how to leave below it, until $key"
}
view_ends_on Enter 10
view_ends_on C-c 12
echo "ok: ./run's options"
