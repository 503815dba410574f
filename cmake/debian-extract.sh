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

arch=$1
dir=$2
shift 2
packages=("$@")
stamp="$dir/.splash-sysroot"
wanted="packages: ${packages[*]}"

cannot() {
  echo "No $arch packages: $*" >&2
  exit 77
}

if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$wanted" ]; then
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

mkdir -p "$(dirname "$dir")"
building=$(mktemp -d "$dir.new.XXXXXX")
log="$building.log"
trap 'rm -rf "$building" "$log"' EXIT
rmdir "$building" # mmdebstrap makes it
echo "Fetching Debian's $arch ${packages[*]} into $dir (once) ..." >&2
include=$(IFS=,; echo "${packages[*]}")
if ! timeout 900 mmdebstrap --variant=extract --arch="$arch" --include="$include" \
  "$suite" "$building" "${sources[@]}" >"$log" 2>&1; then
  reason=$(grep -E '^E:' "$log" | head -n 1 || true)
  cannot "mmdebstrap could not fetch them (${reason:-no reason given})"
fi
echo "$wanted" >"$building/.splash-sysroot"
rm -rf "$dir"
mv "$building" "$dir"
echo "$dir"
