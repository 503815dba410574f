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
#             swi with 0x900000+n the old ABI's way, on the firmware's devices
#             as its drivers answer them (firmware_devices/: fb0 as mmsp2fb,
#             /dev/GPIO as mmsp2-key, the console nodes as vt.c, madvise as
#             2.4's), in a namespace with a /dev of those alone. The models
#             are asked first by a probe of the test's own; then the card is
#             started the menu's way, through its launcher. After its first
#             frames fb0 is the pair as splash shows it, pixel for pixel;
#             SELECT, A and the directions leave it running, START ends it
#             with status 0 and the menu comes back. It takes no console
#             terminal and makes no VT or KD call, no ioctl on the pad; every
#             call QEMU ran for it is one of those above, none answered
#             ENOSYS; a QEMU plugin counts its unaligned loads and stores: 0.
# usage: firmware_check.sh SOURCE_DIR CARD_TREE ASSETS_DIR FIRMWARE_DEVICES HANDHELD_SDL
#   FIRMWARE_DEVICES is the models' program (firmware_devices/devices.cpp);
#   HANDHELD_SDL, SDL built for the handheld, names the C library that the
#   probe is built on.
set -euo pipefail
source_dir=$(cd "$1" && pwd)
card_tree=$(cd "$2" && pwd)
assets=$(cd "$3" && pwd)
devices=$4
handheld_cc="$(cat "$5/libc")/bin/arm-handheld-linux-musleabi-gcc"
splash="$card_tree/splash"
prefix=arm-linux-gnueabi-
calls_table="$source_dir/cmake/firmware-syscalls.tsv"
differing_calls="$source_dir/cmake/abi-differing-calls.tsv"
# The ARM calls' names (as QEMU's log says them) and numbers, old ABI's included.
names_header=/usr/arm-linux-gnueabi/include/asm/unistd-oabi.h
scratch=$(mktemp -d)
pid=
devices_pid=
cleanup() {
  local started
  for started in $pid $devices_pid; do kill -KILL "$started" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT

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
command -v busybox >/dev/null || skip "No busybox (Debian's busybox), the firmware's sh"
command -v unshare >/dev/null || skip "No unshare (Debian's util-linux)"
[ -x "$splash" ] || fail "no card splash in $card_tree"
[ -x "$handheld_cc" ] || fail "no C compiler for the handheld at $handheld_cc"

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

# --- The firmware's devices -------------------------------------------------
declare -A number_of name_of
while read -r name number; do
  number_of[$name]=$number
  name_of[$number]=$name
done < <(sed -n 's/^#define __NR_\([a-z0-9_]*\)[[:space:]]*(__NR_SYSCALL_BASE *+ *\([0-9]*\)).*/\1 \2/p' "$names_header")
[ "${number_of[_llseek]:-}" = 140 ] || fail "$names_header gave no number for _llseek"

# The unaligned loads and stores are counted by a QEMU plugin; without one the
# rest still runs, and the test ends as skipped.
plugin_missing=
plugin=$("$source_dir/tests/firmware_devices/unaligned_plugin.sh" "$scratch/plugin" 2>"$scratch/plugin.err") ||
  plugin_missing=$(tail -n 1 "$scratch/plugin.err")
# swis_of PROGRAM: its swi instructions, "ADDRESS NUMBER" a line.
swis_of() {
  "${prefix}objdump" -d -m armv4t "$1" | awk -F'\t' '$3 ~ /^(svc|swi)/ { address = $1; sub(/:$/, "", address); gsub(/ /, "", address); print address, $4 }' |
    while read -r address immediate; do echo "$address $((immediate - 0x900000))"; done
}
# on_models DIR COMMAND...: COMMAND on the firmware's machine
# (firmware_devices/machine.sh), each of its ARM programs' calls stopped at
# its swi and the devices' answered by firmware-devices, which logs each call
# in DIR/calls (number, device, what, result, who answered) and the program's
# status last. QEMU logs the calls it ran in DIR/strace, and the plugin
# counts unaligned accesses into DIR/unaligned. In the background: `pid` is
# the machine's, `devices_pid` the models'.
on_models() {
  local dir=$1 program
  shift
  program=$1
  [ "$program" != bash ] || program="$dir/card/splash"
  swis_of "$program" >"$dir/swis"
  [ -s "$dir/pad" ] || echo 0 >"$dir/pad"
  env QEMU_CPU=ti925t QEMU_GDB="$dir/gdb" QEMU_LOG=strace QEMU_LOG_FILENAME="$dir/strace" \
    ${plugin:+QEMU_PLUGIN="$plugin,out=$dir/unaligned"} GP2X_MENU_DIR="$dir/menu" \
    "$source_dir/tests/firmware_devices/machine.sh" "$dir" "$@" >"$dir/stdout" 2>"$dir/stderr" &
  pid=$!
  "$devices" run "$dir/gdb" "$dir/swis" "$dir/pad" "$dir/calls" 2>"$dir/devices.err" &
  devices_pid=$!
}
# ended: waits for the machine and the models; the machine's status in `status`.
ended() {
  status=0
  wait "$pid" || status=$?
  pid=
  wait "$devices_pid" || fail "the models failed: $(cat "$1/devices.err")"
  devices_pid=
}

# The machine needs a user namespace with a binfmt_misc of its own (Linux 6.7
# or later).
mkdir -p "$scratch/trial"
"$source_dir/tests/firmware_devices/machine.sh" "$scratch/trial" true 2>"$scratch/trial.err" ||
  skip "No firmware machine here (a user and mount namespace with its own binfmt_misc, Linux 6.7 or later): $(tail -n 1 "$scratch/trial.err")"

# The models first, asked by a program of the test's own as a program on the
# console asks them: each answer is the firmware's drivers'.
probe_dir="$scratch/probe"
mkdir -p "$probe_dir"
"$handheld_cc" -std=c99 -O1 -static -march=armv4t -Wall -Wextra -Werror -o "$probe_dir/probe" \
  "$source_dir/tests/firmware_devices/probe.c"
on_models "$probe_dir" "$probe_dir/probe"
ended "$probe_dir"
sed 's/^/  /' "$probe_dir/stdout"
[ "$status" = 0 ] || fail "$status of the models' answers are not the firmware's (above); it said: $(cat "$probe_dir/stderr")"
echo "ok: the models answer as mmsp2fb, mmsp2-key, 2.4's madvise and vt.c do"

# Then the card, started the menu's way: from the card's folder, the launcher
# exec'd by its name (as execlp does a name with a slash), so that the kernel
# runs it through its #! under BusyBox's sh with $0 ./splash.gpe; the launcher
# runs ./splash and execs the menu again (a stand-in here, which says so).
run="$scratch/run"
mkdir -p "$run/card" "$run/menu"
cp "$splash" "$run/card/splash"
cp "$source_dir/dist/splash.gpe" "$assets/sign.bmp" "$assets/logo.bmp" "$run/card/"
# shellcheck disable=SC2016 # the stand-in's own $OLDPWD
printf '#!/bin/sh\necho "back in the menu from $OLDPWD"\n' >"$run/menu/gp2xmenu"
chmod +x "$run/menu/gp2xmenu" "$run/card/splash.gpe"
# press BITS: the pad's pressed buttons, which the model reads at each read of /dev/GPIO.
press() {
  echo "$1" >"$run/pad.new"
  mv "$run/pad.new" "$run/pad"
}
press 0
# shellcheck disable=SC2016 # the menu's own $1
on_models "$run" bash -c 'cd "$1" && exec ./splash.gpe' menu "$run/card"
gpio_reads() {
  grep -c "^3"$'\t'"/dev/GPIO"$'\t'"read " "$run/calls" 2>/dev/null || true
}
# polled_twice: waits (at most 20 s) until splash has read the pad twice more:
# the second read surely came after the last press; 1 if it ended first. A
# console node opened fails at once: the console path, whose KD_TEXT at the
# end unblanks the firmware's console over the menu.
polled_twice() {
  local from console deadline=$((SECONDS + 20))
  from=$(gpio_reads)
  while [ "$SECONDS" -le "$deadline" ]; do
    console=$(console_calls | head -n 12)
    [ -z "$console" ] || fail "splash took a console terminal, the console path:
$console"
    [ "$(gpio_reads)" -ge $((from + 2)) ] && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.05
  done
  fail "splash did not read /dev/GPIO for 20 s: $(tail -n 3 "$run/calls")"
}
# console_calls: the calls on a console node, each as the models logged it.
console_calls() { awk -F'\t' '$2 ~ /^\/dev\/(tty|vc\/)/' "$run/calls"; }
polled_twice || fail "splash ended before it read the pad: $(tail -n 3 "$run/calls"); it said: $(cat "$run/stderr") $(cat "$run/devices.err")"
grep -q '^[0-9]* open("logo.bmp"' "$run/strace" || fail "splash read the pad before it had loaded its pictures"
# The frames drawn since then: fb0, which splash maps, as splash shows the pair.
compared=$("$devices" screen "$run/fb0" "$assets/sign.bmp" "$assets/logo.bmp") ||
  fail "fb0 is not the sign at (60,0) and the logo at (0,208) with its key: $compared"
echo "ok: fb0 after the first frames: $compared from the sign at (60,0) and the logo at (0,208), its black see-through"
# SELECT (9), A (12), then each direction (bits 0-7): it runs on.
for case in "SELECT 9" "A 12" "Up 0" "Up-Left 1" "Left 2" "Down-Left 3" "Down 4" "Down-Right 5" "Right 6" "Up-Right 7"; do
  press $((1 << ${case##* }))
  polled_twice || fail "${case% *} ended splash: $(tail -n 3 "$run/calls")"
  press 0
  polled_twice || fail "letting go of ${case% *} ended splash"
done
echo "ok: on /dev/GPIO, SELECT, A and the eight directions leave splash running"
press $((1 << 8))
deadline=$((SECONDS + 20))
while [ "$SECONDS" -le "$deadline" ] && kill -0 "$pid" 2>/dev/null; do
  sleep 0.05
done
kill -0 "$pid" 2>/dev/null && fail "START did not end splash and bring the menu back within 20 s"
ended "$run"
[ "$status" = 0 ] || fail "the menu came back with status $status; it said: $(cat "$run/stderr")"
card_status=$(sed -n 's/^status\t//p' "$run/calls")
[ "$card_status" = 0 ] || fail "START ended splash with status ${card_status:-none}, not 0; it said: $(cat "$run/stderr")"
[ ! -s "$run/stderr" ] || fail "it said: $(cat "$run/stderr")"
[ "$(cat "$run/stdout")" = "back in the menu from $run/card" ] ||
  fail "the launcher did not bring the menu back from the card's folder: $(cat "$run/stdout")"
echo "ok: START ended splash with status 0; the launcher, run through its #! under BusyBox's sh, brought the menu back"

# What it asked of the firmware's devices.
calls_on() { awk -F'\t' -v device="$1" '$2 == device' "$run/calls"; }
console=$(console_calls)
[ -z "$console" ] || fail "splash took a console terminal (the console path: its KD_TEXT at the end unblanks the console over the menu):
$console"
! grep -q $'\t''ioctl 0x\(56\|4b\)[0-9a-f][0-9a-f] ' "$run/calls" ||
  fail "splash made a VT or KD call: $(grep -m 1 $'\t''ioctl 0x\(56\|4b\)' "$run/calls")"
echo "ok: no console terminal opened, no VT or KD call"
[ -z "$(calls_on /dev/GPIO | awk -F'\t' '$1 == 54')" ] ||
  fail "an ioctl on the pad's descriptor (FW1's switches the LCD on its argument): $(calls_on /dev/GPIO | awk -F'\t' '$1 == 54' | head -n 1)"
not_idle=$(calls_on /dev/GPIO | awk -F'\t' '$3 ~ /^read / && $3 !~ / = 0xfff[89a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]$/')
[ -z "$not_idle" ] || fail "the pad's model read without bits 19-31 set: $(echo "$not_idle" | head -n 1)"
echo "ok: the pad was read $(gpio_reads) times, each word with bits 19-31 set, and never given an ioctl"
for wanted in "FBIOGET_FSCREENINFO" "FBIOGET_VSCREENINFO" "FBIOPUT_VSCREENINFO 320x240x16 .* taken" "mmap 153600 bytes"; do
  calls_on /dev/fb0 | awk -F'\t' '{ print $3 }' | grep -q "$wanted" || fail "no $wanted on fb0: $(calls_on /dev/fb0 | head -n 5)"
done
advised=$(awk -F'\t' '$1 == 220 && $3 !~ /^madvise [0-4]$/' "$run/calls" | wc -l)
echo "ok: fb0: its fixed and variable information read, 320x240x16 put and taken, its 153600 bytes mapped;" \
  "madvise with advice 2.4 lacks (EINVAL): $advised times, and the card ran on"
echo "The calls the card made, by kind (device, call, result; who answered):"
awk -F'\t' 'NF == 5 {
    what = $3; sub(/ (= 0x[0-9a-f]+|[0-9]+ bytes)$/, "", what); sub(/^open .*/, "open", what)
    sub(/ [0-9]+x[0-9]+x[0-9]+ activate 0x2$/, ", a mode tested (FB_ACTIVATE_TEST)", what)
    key = ($2 == "-" ? "" : $2 " ") what; if (what == "-") key = ($2 == "-" ? "" : $2 " ") "#" $1
    if ($4 < 0) key = key " (" $4 ")"
    count[key " [" $5 "]"]++ }
  END { for (k in count) printf "  %5d  %s\n", count[k], k }' "$run/calls" |
  while read -r count rest; do
    number=${rest#*#}
    number=${number%% *}
    if [[ "$rest" == *"#"* ]] && [ -n "${name_of[$number]:-}" ]; then rest=${rest/\#$number/${name_of[$number]}}; fi
    printf '  %5d  %s\n' "$count" "$rest"
  done | sort -k2

# Every call QEMU ran for it, by the name QEMU's log gives it.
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
done < <(sed -n 's/^[0-9]* \([A-Za-z_][A-Za-z0-9_]*\)(.*/\1/p' "$run/strace" | sort -u)
[ "$made" -gt 5 ] || fail "only $made calls in QEMU's log: $(head -n 5 "$run/strace")"
[ "${#bad[@]}" -eq 0 ] || fail "splash made calls that the firmware can't answer:$(printf '\n  %s' "${bad[@]}")"
! grep -q 'Unknown syscall' "$run/strace" || fail "splash made a call QEMU doesn't know: $(grep -m 1 'Unknown syscall' "$run/strace")"
! grep -q 'errno=38 ' "$run/strace" || fail "a call answered ENOSYS: $(grep -m 1 'errno=38 ' "$run/strace")"
echo "ok: the $made different calls that QEMU ran for splash are all the firmware's, and none answered ENOSYS"

if [ -n "$plugin_missing" ]; then
  echo "$plugin_missing: the count of unaligned accesses skips"
  exit 77
fi
read -r _ accesses < <(grep '^accesses ' "$run/unaligned")
read -r _ unaligned < <(grep '^unaligned ' "$run/unaligned")
[ "${accesses:-0}" -gt 1000000 ] || fail "the plugin counted only ${accesses:-no} accesses"
[ "$unaligned" = 0 ] || fail "$unaligned unaligned accesses, which the ARM920T under Linux 2.4 rotates (pc, address, size):
$(grep '^at ' "$run/unaligned")"
echo "ok: unaligned loads and stores over the run: 0 of $accesses"
