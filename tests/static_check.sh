#!/usr/bin/env bash
# Builds splash with SDL linked in (-DSPLASH_STATIC=ON), checks that it needs
# no libSDL at run time, and that it runs: shows frames, ends on SIGTERM with 0.
# usage: static_check.sh SOURCE_DIR SCRATCH_DIR
set -euo pipefail
source_dir=$1
scratch=$2

rm -rf "$scratch"
cmake -S "$source_dir" -B "$scratch" -DSPLASH_STATIC=ON -DBUILD_TESTING=OFF -DSPLASH_WERROR=ON >/dev/null
cmake --build "$scratch" --target splash >/dev/null

if readelf -d "$scratch/splash" | grep -q 'NEEDED.*libSDL'; then
  echo "FAIL: the static build still needs libSDL:"
  readelf -d "$scratch/splash" | grep NEEDED
  exit 1
fi

mkdir -p "$scratch/run"
cp "$source_dir/assets/sign.bmp" "$source_dir/assets/logo.bmp" "$scratch/run/"
cd "$scratch/run"
SDL_VIDEODRIVER=dummy ../splash 2>"$scratch/stderr" &
pid=$!
sleep 1
if ! kill -0 "$pid" 2>/dev/null; then
  echo "FAIL: the static build did not keep running"
  cat "$scratch/stderr"
  exit 1
fi
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
if [ "$status" -ne 0 ] || [ -s "$scratch/stderr" ]; then
  echo "FAIL: status $status after SIGTERM; stderr:"
  cat "$scratch/stderr"
  exit 1
fi
echo "ok: SDL linked in, ends on SIGTERM with status 0"
