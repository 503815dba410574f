#!/usr/bin/env bash
# ./test's check of the preview's benchmark: `bench/preview --seconds 1` runs
# and prints a row for each view, paced and not (the figures themselves are
# the benchmark's business).
# usage: check_preview.sh SOURCE_DIR
set -euo pipefail
out=$("$1/bench/preview" --seconds 1)
echo "$out"
for view in "window \(Xvfb, sdl12-compat, 3x\)" "window \(Xvfb, classic 1.2.15\)" "terminal \(tmux 120x40, symbols\)"; do
  for pacing in "at the refresh" "off \(GP2X_PAD_PACE=0\)"; do
    if ! grep -Eq "^\| $view \| $pacing \| [0-9]+ of [0-9]+ \| [0-9.]+% \| (Xvfb|tmux) \| [0-9]+ \|$" <<<"$out"; then
      echo "FAIL: no row for '$view', '$pacing' with figures"
      exit 1
    fi
  done
done
