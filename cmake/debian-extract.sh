#!/usr/bin/env bash
# Extracts Debian packages of another architecture into a folder, once, from
# this machine's own apt sources (mmdebstrap --variant=extract): nothing is
# installed into the system. A folder already there with the same package
# list is kept. Prints the folder's path.
#
# usage: debian-extract.sh ARCH DIR PACKAGE...
#   Exit status 77, after one line on standard error, when the packages can't
#   be had (no mmdebstrap, no network, none of them in the sources).
set -euo pipefail
# shellcheck source=cmake/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

arch=$1
dir=$2
shift 2
packages=("$@")
stamp=.splash-sysroot
wanted="packages: ${packages[*]}"
cannot_what="No $arch packages"

if cache_kept "$dir/$stamp" "$wanted"; then
  echo "$dir"
  exit 0
fi

command -v mmdebstrap >/dev/null || cannot "mmdebstrap is not installed (Debian's mmdebstrap)"
suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$suite" ] || cannot "/etc/os-release names no release to take the $arch packages from"

# The machine's own sources, as apt reads them.
sources=()
[ -s /etc/apt/sources.list ] && grep -Eq '^[[:space:]]*deb[[:space:]]' /etc/apt/sources.list &&
  sources+=(/etc/apt/sources.list)
for file in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -f "$file" ] && sources+=("$file")
done
[ "${#sources[@]}" -gt 0 ] || cannot "no apt sources in /etc/apt"

cache_aside "$dir"
log="$aside/log"
echo "Fetching Debian's $arch ${packages[*]} into $dir (once) ..." >&2
include=$(IFS=,; echo "${packages[*]}")
# mmdebstrap makes the folder it fills.
if ! timeout 900 mmdebstrap --variant=extract --arch="$arch" --include="$include" \
  "$suite" "$aside/root" "${sources[@]}" >"$log" 2>&1; then
  reason=$(grep -E '^E:' "$log" | head -n 1 || true)
  cannot "mmdebstrap could not fetch them (${reason:-no reason given})"
fi
cache_move_in "$aside/root" "$dir" "$stamp" "$wanted"
echo "$dir"
