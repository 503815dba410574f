#!/usr/bin/env bash
# Makes, once, an ARM sysroot from Debian's armel packages: SDL 1.2.15 and
# what it needs at link and run time. splash links against it with Debian's
# arm-linux-gnueabi- compilers (GP2X_SYSROOT in cmake/gp2x.cmake) and runs on
# it under qemu-arm (-L). Nothing is installed into the system: mmdebstrap
# extracts the packages into a folder, from this machine's own apt sources.
#
# usage: armel-sysroot.sh [DIR]
#   DIR defaults to ${XDG_CACHE_HOME:-~/.cache}/splash/armel-sysroot. A sysroot
#   already there with the same package list is kept. Prints the sysroot's path.
#   Exit status 77, after one line on standard error, when it can't be had
#   (no mmdebstrap, no network, no armel packages in the sources).
set -euo pipefail

packages=(libsdl1.2-dev libsdl1.2debian)
dir=${1:-${XDG_CACHE_HOME:-$HOME/.cache}/splash/armel-sysroot}
stamp="$dir/.splash-sysroot"
wanted="packages: ${packages[*]}"

cannot() {
  echo "No ARM sysroot: $*" >&2
  exit 77
}

if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$wanted" ]; then
  echo "$dir"
  exit 0
fi

command -v mmdebstrap >/dev/null || cannot "mmdebstrap is not installed (Debian's mmdebstrap)"
suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$suite" ] || cannot "/etc/os-release names no release to take the armel packages from"

# The machine's own sources, as apt reads them.
sources=()
[ -s /etc/apt/sources.list ] && grep -Eq '^[[:space:]]*deb[[:space:]]' /etc/apt/sources.list &&
  sources+=(/etc/apt/sources.list)
for file in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -f "$file" ] && sources+=("$file")
done
[ "${#sources[@]}" -gt 0 ] || cannot "no apt sources in /etc/apt"

mkdir -p "$(dirname "$dir")"
building=$(mktemp -d "$dir.new.XXXXXX")
log="$building.log"
trap 'rm -rf "$building" "$log"' EXIT
rmdir "$building" # mmdebstrap makes it
echo "Fetching Debian's armel SDL 1.2 into $dir (once) ..." >&2
include=$(IFS=,; echo "${packages[*]}")
if ! timeout 900 mmdebstrap --variant=extract --arch=armel --include="$include" \
  "$suite" "$building" "${sources[@]}" >"$log" 2>&1; then
  reason=$(grep -E '^E:' "$log" | head -n 1 || true)
  cannot "mmdebstrap could not fetch the armel packages (${reason:-no reason given})"
fi
echo "$wanted" >"$building/.splash-sysroot"
rm -rf "$dir"
mv "$building" "$dir"
echo "$dir"
