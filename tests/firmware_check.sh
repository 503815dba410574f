#!/usr/bin/env bash
# The card's splash as the GP2X's own firmware (Linux 2.4, the old ARM ABI)
# would run it, as far as a machine without the console can show:
#   the scan  every swi in its code carries 0x900000+n, n a call that the
#             firmware's table implements (cmake/firmware-syscalls.tsv) and
#             whose arguments both ABIs lay out alike
#             (cmake/abi-differing-calls.tsv); none is `svc 0`, EABI's. No
#             kernel helper address (0xffff0fxx, which Linux 2.4 lacks), no
#             cp15 c13 (which the ARM920T lacks). QEMU answers both, so only
#             the code can show them.
#   the run   under QEMU's ARMv4T core (qemu-arm -cpu ti925t), which takes a
#             swi with 0x900000+n the old ABI's way, its system calls logged:
#             the firmware's pad, /dev/GPIO, is a file under -L that the test
#             rewrites. SELECT, A and the directions leave it running, START
#             ends it with status 0; every call it made is one of those above,
#             and none answered ENOSYS.
# usage: firmware_check.sh SOURCE_DIR CARD_TREE ASSETS_DIR
set -euo pipefail
source_dir=$(cd "$1" && pwd)
card_tree=$(cd "$2" && pwd)
assets=$(cd "$3" && pwd)
splash="$card_tree/splash"
prefix=arm-linux-gnueabi-
calls_table="$source_dir/cmake/firmware-syscalls.tsv"
differing_calls="$source_dir/cmake/abi-differing-calls.tsv"
# The ARM calls' names (as QEMU's log says them) and numbers, old ABI's included.
names_header=/usr/arm-linux-gnueabi/include/asm/unistd-oabi.h
scratch=$(mktemp -d)
pid=
trap '[ -z "$pid" ] || kill -KILL "$pid" 2>/dev/null || true; rm -rf "$scratch"' EXIT

fail() {
  echo "FAIL: $*"
  exit 1
}
skip() {
  echo "$*: the firmware checks skip"
  exit 77
}
command -v qemu-arm >/dev/null || skip "No qemu-arm (Debian's qemu-user)"
command -v "${prefix}objdump" >/dev/null || skip "No ${prefix}objdump (Debian's binutils-arm-linux-gnueabi)"
[ -f "$names_header" ] || skip "No $names_header (Debian's linux-libc-dev-armel-cross)"
[ -x "$splash" ] || fail "no card splash in $card_tree"

# The calls that the card may make, one number a line.
awk -F'\t' 'FNR == NR && /^[0-9]/ { apart[$1] = 1; next }
  /^[0-9]/ && $2 != "sys_ni_syscall" && !($1 in apart) { print $1 }' "$differing_calls" "$calls_table" \
  >"$scratch/callable"
[ "$(wc -l <"$scratch/callable")" -gt 150 ] || fail "only $(wc -l <"$scratch/callable") calls read from $calls_table"
callable() { grep -qx "$1" "$scratch/callable"; }

# --- The scan ---------------------------------------------------------------
# objdump follows the mapping symbols ($a, $d), so that only code is decoded as
# instructions and a literal pool shows as .word: the program must keep them.
"${prefix}readelf" -s "$splash" >"$scratch/symbols"
grep -q ' [$]a' "$scratch/symbols" || fail "$splash has no mapping symbols (stripped?): code can't be told from data"
"${prefix}objdump" -d -m armv4t "$splash" >"$scratch/code"
# Each finding as "FUNCTION: WHAT".
awk -F'\t' '
  /^[0-9a-f]+ <.*>:$/ { name = $0; sub(/^[0-9a-f]+ </, "", name); sub(/>:$/, "", name) }
  $3 ~ /^(svc|swi)/ { print name "\tswi\t" $4 }
  $3 ~ /^\.word/ && $4 ~ /^0xffff0f[0-9a-f][0-9a-f]$/ { print name "\thelper\t" $4 }
  $3 ~ /^mvn/ && $4 ~ /#61440/ { print name "\thelper\t0xffff0fff (mvn #0xf000)" }
  $3 ~ /^(mrc|mcr)/ && $4 ~ /cr13/ { print name "\tcp15\t" $3 " " $4 }
' "$scratch/code" >"$scratch/found"
swis=0
bad=()
while IFS=$'\t' read -r function kind what; do
  case "$kind" in
    swi)
      number=$((what - 0x900000))
      swis=$((swis + 1))
      if [ "$number" -lt 0 ] || ! callable "$number"; then
        bad+=("$function: swi $what")
      fi
      ;;
    helper) bad+=("$function: a kernel helper's address, $what") ;;
    cp15) bad+=("$function: cp15 c13, $what") ;;
  esac
done <"$scratch/found"
[ "${#bad[@]}" -eq 0 ] || fail "the card's code holds what the firmware can't run:$(printf '\n  %s' "${bad[@]}" | sort -u | head -n 20)"
[ "$swis" -gt 20 ] || fail "only $swis swi instructions found in $splash: the scan read no code"
echo "ok: the card's $swis swi instructions each carry 0x900000+n, a call the firmware implements with the layouts" \
  "both ABIs share; no kernel helper address, no cp15 c13"

# --- The run ----------------------------------------------------------------
declare -A number_of
while read -r name number; do
  number_of[$name]=$number
done < <(sed -n 's/^#define __NR_\([a-z0-9_]*\)[[:space:]]*(__NR_SYSCALL_BASE *+ *\([0-9]*\)).*/\1 \2/p' "$names_header")
[ "${number_of[_llseek]:-}" = 140 ] || fail "$names_header gave no number for _llseek"

root="$scratch/root"
mkdir -p "$root/dev" "$scratch/run"
cp "$assets/sign.bmp" "$assets/logo.bmp" "$scratch/run/"
# press BITS: the pad's word, as the firmware's driver gives it: 4 bytes,
# little-endian, written over the file's first 4 in one write, in place, since
# splash keeps the file open and reads it again from its start.
press() {
  local bits=$1
  printf '%b' "$(printf '\\x%02x' $((bits & 255)) $((bits >> 8 & 255)) $((bits >> 16 & 255)) $((bits >> 24 & 255)))" |
    dd of="$root/dev/GPIO" bs=4 count=1 conv=notrunc status=none
}
press 0
(cd "$scratch/run" && SDL_VIDEODRIVER=dummy exec qemu-arm -cpu ti925t -L "$root" -d strace -D "$scratch/strace" \
  "$splash" 2>"$scratch/stderr") &
pid=$!
# gpio_reads: how many times splash has read the pad (4 bytes from the file it
# opened last as /dev/GPIO) so far.
gpio_reads() {
  local fd
  fd=$(sed -n 's/^[0-9]* open("\/dev\/GPIO",.*) = \([0-9][0-9]*\)$/\1/p' "$scratch/strace" 2>/dev/null | tail -n 1)
  if [ -z "$fd" ]; then
    echo 0
  else
    grep -c "^[0-9]* read($fd,0x[0-9a-f]*,4) = 4$" "$scratch/strace" 2>/dev/null || true
  fi
}
# polled_twice: waits (at most 20 s) until splash has read the pad twice more:
# the second read surely came after what the test wrote; 1 if it ended first.
polled_twice() {
  local from deadline=$((SECONDS + 20))
  from=$(gpio_reads)
  while [ "$SECONDS" -le "$deadline" ]; do
    [ "$(gpio_reads)" -ge $((from + 2)) ] && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.05
  done
  fail "splash did not read /dev/GPIO for 20 s: $(tail -n 3 "$scratch/strace")"
}
polled_twice || fail "splash ended before it read the pad: $(tail -n 3 "$scratch/strace"); it said: $(cat "$scratch/stderr")"
grep -q '^[0-9]* open("logo.bmp"' "$scratch/strace" || fail "splash read the pad before it had loaded its pictures"
# SELECT (9), A (12), then each direction (bits 0-7): it runs on.
for case in "SELECT 9" "A 12" "Up 0" "Up-Left 1" "Left 2" "Down-Left 3" "Down 4" "Down-Right 5" "Right 6" "Up-Right 7"; do
  press $((1 << ${case##* }))
  polled_twice || fail "${case% *} ended splash: $(tail -n 3 "$scratch/strace")"
  press 0
  polled_twice || fail "letting go of ${case% *} ended splash"
done
echo "ok: on /dev/GPIO, SELECT, A and the eight directions leave splash running"
press $((1 << 8))
deadline=$((SECONDS + 20))
while [ "$SECONDS" -le "$deadline" ] && kill -0 "$pid" 2>/dev/null; do
  sleep 0.05
done
kill -0 "$pid" 2>/dev/null && fail "START did not end splash within 20 s"
status=0
wait "$pid" || status=$?
pid=
[ "$status" = 0 ] || fail "START ended splash with status $status, not 0; it said: $(cat "$scratch/stderr")"
[ ! -s "$scratch/stderr" ] || fail "it said: $(cat "$scratch/stderr")"
echo "ok: START on /dev/GPIO ended splash with status 0"

# Every call it made, by the name QEMU's log gives it.
bad=()
made=0
while read -r name; do
  made=$((made + 1))
  number=${number_of[$name]:-}
  if [ -z "$number" ]; then
    bad+=("$name: not a call of the old ARM ABI")
  elif ! callable "$number"; then
    bad+=("$name ($number): not one the firmware implements with layouts both ABIs share")
  fi
done < <(sed -n 's/^[0-9]* \([A-Za-z_][A-Za-z0-9_]*\)(.*/\1/p' "$scratch/strace" | sort -u)
[ "$made" -gt 5 ] || fail "only $made calls in QEMU's log: $(head -n 5 "$scratch/strace")"
[ "${#bad[@]}" -eq 0 ] || fail "splash made calls that the firmware can't answer:$(printf '\n  %s' "${bad[@]}")"
! grep -q 'Unknown syscall' "$scratch/strace" || fail "splash made a call QEMU doesn't know: $(grep -m 1 'Unknown syscall' "$scratch/strace")"
! grep -q 'errno=38 ' "$scratch/strace" || fail "a call answered ENOSYS: $(grep -m 1 'errno=38 ' "$scratch/strace")"
echo "ok: the $made different calls that splash made are all the firmware's, and none answered ENOSYS"
