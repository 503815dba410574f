#!/usr/bin/env bash
# Fetches a Debian source package from this machine's own apt sources, taken
# as source entries in a private apt configuration: apt checks the signatures,
# nothing system-wide changes. apt-get source unpacks it with Debian's patch
# series applied. Prints the unpacked folder.
#
# usage: debian-source.sh PACKAGE WORK_DIR LOG [--download-only]
#   WORK_DIR gets the apt configuration and the source; LOG gets apt's words.
#   --download-only: the source's files, unpacked by the caller (a large
#   source whose few files it wants); prints WORK_DIR.
#   Exit status 77, after one line on standard error, when it can't be had.
set -euo pipefail
# shellcheck source=cmake/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
package=$1
work=$2
log=$3
download_only=${4:-}
cannot_what="No $package source"
command -v dpkg-source >/dev/null || cannot "dpkg-source is missing (Debian's dpkg-dev)"

apt="$work/apt"
mkdir -p "$apt/sources" "$apt/lists/partial" "$apt/cache/archives/partial"
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$file" ] && sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$file" >"$apt/sources/$(basename "$file").list"
done
for file in /etc/apt/sources.list.d/*.sources; do
  [ -f "$file" ] && sed 's/^Types:.*/Types: deb-src/' "$file" >"$apt/sources/$(basename "$file")"
done
cat >"$apt/apt.conf" <<CONF
Dir::Etc::SourceList "/dev/null";
Dir::Etc::SourceParts "$apt/sources";
Dir::State::Lists "$apt/lists";
Dir::Cache "$apt/cache";
APT::Sandbox::User "$(id -un)";
CONF
export APT_CONFIG="$apt/apt.conf"
timeout 300 apt-get update >>"$log" 2>&1 || cannot "apt could not read the source lists ($(grep -E '^(E|W):' "$log" | head -n 1))"
(cd "$work" && timeout 300 apt-get source ${download_only:+--download-only} "$package" >>"$log" 2>&1) ||
  cannot "apt could not fetch it ($(grep -E '^E:' "$log" | head -n 1))"
if [ -n "$download_only" ]; then
  echo "$work"
  exit 0
fi
source_dir=$(find "$work" -maxdepth 1 -type d -name "$package-*" -print -quit)
[ -n "$source_dir" ] || cannot "apt fetched no $package source folder"
echo "$source_dir"
