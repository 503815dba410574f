#!/usr/bin/env bash
# The card's own splash on an ARMv4T core, the console's kind: QEMU's
# user-mode ti925t, on SDL's dummy video driver. Its system calls are logged
# (-d strace), so that each case waits for what splash must have done, never
# for a time: the logo read means SDL's signal handlers are in and the loop
# runs; a refused logo is said on standard error. Over the BMP Suite a QEMU
# plugin (firmware_devices/unaligned.c) counts the unaligned loads and stores,
# which the console's ARM920T under Linux 2.4 would rotate: none.
# usage: v4t_run_check.sh CARD_TREE ASSETS_DIR BMPSUITE_DIR SOURCE_DIR
set -euo pipefail
card_tree=$1
assets=$2
bmpsuite=$3
source_dir=$4
splash="$card_tree/splash"
scratch=$(mktemp -d)
pid=
trap '[ -z "$pid" ] || kill -KILL "$pid" 2>/dev/null || true; rm -rf "$scratch"' EXIT

fail() {
  echo "FAIL: $*"
  exit 1
}
command -v qemu-arm >/dev/null || {
  echo "No qemu-arm (Debian's qemu-user): the ARMv4T runs skip"
  exit 77
}
[ -x "$splash" ] || fail "no card splash in $card_tree"
plugin_missing=
plugin=$("$source_dir/tests/firmware_devices/unaligned_plugin.sh" "$scratch/plugin" 2>"$scratch/plugin.err") ||
  plugin_missing=$(tail -n 1 "$scratch/plugin.err")
counting=

# start DIR [DRIVER]: splash in DIR under the ARMv4T core, in the background.
start() {
  local dir=$1 driver=${2:-dummy}
  rm -f "$dir/strace" "$dir/stderr" "$dir/status"
  rm -f "$dir/unaligned"
  (cd "$dir" && SDL_VIDEODRIVER=$driver exec qemu-arm -cpu ti925t -d strace -D "$dir/strace" \
    ${counting:+-plugin "$plugin,out=$dir/unaligned"} "$splash" 2>"$dir/stderr") &
  pid=$!
}
# until_seen DIR WHAT: waits (at most 20 s) until the case's condition holds.
until_seen() {
  local dir=$1 what=$2
  for _ in $(seq 400); do
    case "$what" in
      running) # the logo opened, and closed again after reading
        sed -n '/open("logo.bmp"/,$p' "$dir/strace" 2>/dev/null | grep -q '^[0-9]* close(' && return 0 ;;
      said) [ -s "$dir/stderr" ] && return 0 ;;
    esac
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}
# ended: waits for splash; its exit status in `status` (a signal's death as
# 128 + its number).
ended() {
  status=0
  wait "$pid" || status=$?
  pid=
}

# Start-up with the pictures, ended by SIGTERM and by SIGINT, each status 0.
mkdir -p "$scratch/shipped"
cp "$assets/sign.bmp" "$assets/logo.bmp" "$scratch/shipped/"
for signal in TERM INT; do
  start "$scratch/shipped"
  until_seen "$scratch/shipped" running || fail "splash never got to its loop: $(tail -n 3 "$scratch/shipped/strace")"
  kill "-$signal" "$pid"
  ended
  [ "$status" = 0 ] || fail "SIG$signal ended it with status $status, not 0"
  [ ! -s "$scratch/shipped/stderr" ] || fail "it said: $(cat "$scratch/shipped/stderr")"
  echo "ok: on an ARMv4T core, the pictures loaded and SIG$signal ended it with status 0"
done

# Without a logo: the message, and it runs on until asked to end.
mkdir -p "$scratch/no-logo"
cp "$assets/sign.bmp" "$scratch/no-logo/"
start "$scratch/no-logo"
until_seen "$scratch/no-logo" said || fail "no word of the missing logo"
kill -TERM "$pid"
ended
[ "$(cat "$scratch/no-logo/stderr")" = "Couldn't load logo.bmp: Couldn't open logo.bmp" ] ||
  fail "without a logo it said: $(cat "$scratch/no-logo/stderr")"
[ "$status" = 0 ] || fail "without a logo, SIGTERM ended it with status $status"
echo "ok: without a logo, the message, and it ran on"

# Without a video mode: the message and status 1.
start "$scratch/shipped" no-such-driver
ended
[ "$status" = 1 ] || fail "without a video mode, status $status, not 1"
grep -q "^Couldn't set 320x240x16 video mode: " "$scratch/shipped/stderr" ||
  fail "without a video mode it said: $(cat "$scratch/shipped/stderr")"
echo "ok: without a video mode, the message and status 1"

# The BMP Suite as each picture: read or refused, never a fault, and no
# unaligned access.
count=0
accesses=0
unaligned=()
counting=$plugin
mkdir -p "$scratch/suite"
while IFS= read -r -d '' file; do
  rm -f "$scratch/suite"/*.bmp
  cp "$file" "$scratch/suite/sign.bmp"
  cp "$file" "$scratch/suite/logo.bmp"
  start "$scratch/suite"
  until_seen "$scratch/suite" running || {
    ended
    fail "${file#"$bmpsuite"/} as both pictures: splash ended before its loop (status $status): $(cat "$scratch/suite/stderr")"
  }
  kill -TERM "$pid"
  ended
  [ "$status" = 0 ] || fail "${file#"$bmpsuite"/} as both pictures: status $status"
  count=$((count + 1))
  if [ -n "$counting" ]; then
    [ -s "$scratch/suite/unaligned" ] || fail "${file#"$bmpsuite"/}: the plugin counted nothing"
    accesses=$((accesses + $(sed -n 's/^accesses //p' "$scratch/suite/unaligned")))
    [ "$(sed -n 's/^unaligned //p' "$scratch/suite/unaligned")" = 0 ] ||
      unaligned+=("${file#"$bmpsuite"/}: $(sed -n 's/^unaligned //p' "$scratch/suite/unaligned") (pc, address, size: $(grep -m 3 '^at ' "$scratch/suite/unaligned" | tr '\n' ' '))")
  fi
done < <(find "$bmpsuite" -name '*.bmp' -print0 | sort -z)
counting=
[ "$count" -gt 50 ] || fail "only $count BMP Suite files found in $bmpsuite"
echo "ok: the BMP Suite's $count files as both pictures, on an ARMv4T core: no fault"
if [ -n "$plugin" ]; then
  [ "${#unaligned[@]}" -eq 0 ] || fail "unaligned loads or stores, which the ARM920T under Linux 2.4 rotates:$(printf '\n  %s' "${unaligned[@]}")"
  echo "ok: over the BMP Suite's runs, 0 unaligned loads and stores of $accesses"
else
  echo "$plugin_missing: the count of unaligned accesses over the BMP Suite skips"
fi

# Files made here that SDL 1.2.15 mishandles, each as the sign and as the logo:
# taken as not loaded (the sign silently, the logo with its line), status 0,
# and within a few MiB of the shipped pictures' peak.
le() { # VALUE BYTES: VALUE's little-endian bytes, as printf %b escapes
  local i
  for ((i = 0; i < $2; i++)); do printf '\\x%02x' $(($1 >> (8 * i) & 255)); done
}
declaring() { # FILE WIDTH HEIGHT BITS PIXEL_BYTES [MASK...]: a BMP header, then zero bytes
  local file=$1 width=$2 height=$3 bits=$4 pixel_bytes=$5 palette=0 offset mask compression=0
  shift 5
  [ "$bits" -gt 8 ] || palette=$((4 << bits))
  [ "$#" -eq 0 ] || compression=3
  offset=$((54 + 4 * $# + palette))
  {
    printf 'BM%b' "$(le $((offset + pixel_bytes)) 4)$(le 0 4)$(le "$offset" 4)$(le 40 4)"
    printf '%b' "$(le "$width" 4)$(le "$height" 4)$(le 1 2)$(le "$bits" 2)$(le "$compression" 4)$(le 0 20)"
    for mask in "$@"; do printf '%b' "$(le "$mask" 4)"; done
    head -c $((palette + pixel_bytes)) /dev/zero
  } >"$file"
}
peak_kib() { sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB$/\1/p' "/proc/$pid/status"; }

start "$scratch/shipped"
until_seen "$scratch/shipped" running || fail "splash never got to its loop"
shipped_kib=$(peak_kib)
kill -TERM "$pid"
ended

# name | width height bits pixel bytes [masks] | the logo's line
while IFS='|' read -r name header said; do
  mkdir -p "$scratch/$name"
  # shellcheck disable=SC2086 # the header's fields, split
  declaring "$scratch/$name/bad.bmp" $header
  for role in sign logo; do
    dir="$scratch/$name/as-$role"
    mkdir -p "$dir"
    cp "$assets/sign.bmp" "$assets/logo.bmp" "$dir/"
    cp "$scratch/$name/bad.bmp" "$dir/$role.bmp"
    start "$dir"
    if [ "$role" = logo ]; then
      until_seen "$dir" said || fail "$name as the logo: no word of it"
    fi
    until_seen "$dir" running || fail "$name as the $role: splash ended before its loop: $(cat "$dir/stderr")"
    kib=$(peak_kib)
    kill -TERM "$pid"
    ended
    [ "$status" = 0 ] || fail "$name as the $role: status $status, not 0"
    if [ "$role" = logo ]; then
      [ "$(cat "$dir/stderr")" = "Couldn't load logo.bmp: $said" ] || fail "$name as the logo: it said: $(cat "$dir/stderr")"
    else
      [ ! -s "$dir/stderr" ] || fail "$name as the sign: it said: $(cat "$dir/stderr")"
    fi
    [ "$kib" -le $((shipped_kib + 4096)) ] ||
      fail "$name as the $role: a peak of $kib KiB, the shipped pictures' $shipped_kib KiB"
  done
  echo "ok: $name, as each picture, taken as not loaded, in $kib KiB (the shipped pictures: $shipped_kib KiB)"
done <<'CASES'
height_int_min|320 -2147483648 16 0 0xf800 0x07e0 0x001f|BMP file too large (320x-2147483648 at 16 bits a pixel: more than 10 MiB)
declares_2_gb_in_5_kb|65532 32767 8 4042|BMP file too large (65532x32767 at 8 bits a pixel: more than 10 MiB)
declares_2_gb_in_5_kb_at_32_bits|16000 32767 32 5066|BMP file too large (16000x32767 at 32 bits a pixel: more than 10 MiB)
row_past_the_pitch|10000 1 64 80000|BMP file with bad dimensions (10000x1)
declares_9_mb_in_5_kb|2000 1500 24 5066|BMP file too short for its pixels (2000x1500)
CASES
[ -z "$plugin_missing" ] || exit 77
