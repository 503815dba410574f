#!/usr/bin/env bash
# The firmware's machine for a program on QEMU's ARMv4T core, in a user and
# mount namespace of its own (nothing outside it changes):
#   /dev      a tmpfs of the firmware's nodes alone: fb0 (DIR/fb0, the pixels
#             the program maps), GPIO, tty, tty0, tty1-7 and vc/0-7 (devfs's
#             names), and null; their calls are firmware-devices' to answer.
#   /bin/sh   BusyBox's, as the firmware's.
#   ARM ELF   run by the kernel on qemu-arm through a binfmt_misc of the
#             namespace's own, so that an exec from a script (the launcher's
#             ./splash) runs as the kernel's #! and ELF loader run it; QEMU's
#             settings (QEMU_CPU, QEMU_GDB, ...) come from the environment.
# usage: machine.sh DIR COMMAND...
#   Runs COMMAND there; its status is this script's. It has a PID namespace
#   of its own: whatever it left running ends with it, or when this script
#   is killed.
set -euo pipefail
dir=$(cd "$1" && pwd)
shift
if [ -z "${SPLASH_IN_FIRMWARE_MACHINE:-}" ]; then
  SPLASH_IN_FIRMWARE_MACHINE=1 exec unshare --user --map-root-user --mount --pid --fork --kill-child "$0" "$dir" "$@"
fi
busybox=$(command -v busybox)
qemu=$(command -v qemu-arm)

# The ARM ELF executables' magic and mask, as Debian's qemu-user-binfmt has them.
mkdir -p "$dir/binfmt"
mount -t binfmt_misc binfmt_misc "$dir/binfmt"
magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x28\x00'
mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
printf '%s' ":arm:M::$magic:$mask:$qemu:" >"$dir/binfmt/register"

nodes="$dir/nodes"
mkdir -p "$nodes"
mount -t tmpfs firmware-dev "$nodes"
touch "$nodes/null" "$nodes/GPIO" "$nodes/tty" "$nodes/tty0"
mount --bind /dev/null "$nodes/null"
[ -f "$dir/fb0" ] || head -c 153600 /dev/zero >"$dir/fb0"
touch "$nodes/fb0"
mount --bind "$dir/fb0" "$nodes/fb0"
mkdir -p "$nodes/vc"
for n in 0 1 2 3 4 5 6 7; do
  touch "$nodes/vc/$n"
  [ "$n" = 0 ] || touch "$nodes/tty$n"
done
mount --rbind "$nodes" /dev
mount --bind "$busybox" /bin/sh
exec "$@"
