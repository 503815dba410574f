#!/usr/bin/env bash
# Brings, once, the TCG plugin API header of the QEMU this machine runs
# (qemu-plugin.h, which no Debian package installs) out of Debian's own qemu
# source, fetched by apt, which checks its signatures: a plugin built on it
# loads into this qemu-arm (-plugin). Only that file is unpacked.
#
# usage: qemu-plugin-api.sh [DIR]
#   DIR defaults to qemu-plugin-api in the cache folder (cmake/lib.sh) and
#   gets qemu-plugin.h. Prints DIR. Exit status 77, after one line on
#   standard error, when it can't be had.
set -euo pipefail
# shellcheck source=cmake/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
dir=${1:-$splash_cache/qemu-plugin-api}
cannot_what="No QEMU plugin API"
command -v qemu-arm >/dev/null || cannot "no qemu-arm (Debian's qemu-user)"
version=$(dpkg-query -W -f='${Version}' qemu-user 2>/dev/null) || cannot "qemu-user is not installed as a package"
wanted="qemu-plugin.h of Debian's qemu $version"
stamp=.splash-qemu-plugin-api

if cache_kept "$dir/$stamp" "$wanted"; then
  echo "$dir"
  exit 0
fi

cache_aside "$dir"
log="$aside/log"
echo "Fetching Debian's qemu $version source for its plugin API header into $dir (once) ..." >&2
"$(dirname "${BASH_SOURCE[0]}")/debian-source.sh" qemu "$aside" "$log" --download-only >/dev/null
orig=$(find "$aside" -maxdepth 1 -name 'qemu_*.orig.tar.*' -print -quit)
[ -n "$orig" ] || cannot "apt fetched no qemu .orig tarball"
mkdir -p "$aside/built"
tar -xf "$orig" -C "$aside/built" --wildcards --no-anchored --strip-components=3 '*/include/qemu/qemu-plugin.h' ||
  cannot "no include/qemu/qemu-plugin.h in $(basename "$orig")"
[ -f "$aside/built/qemu-plugin.h" ] || cannot "no include/qemu/qemu-plugin.h in $(basename "$orig")"
cache_move_in "$aside/built" "$dir" "$stamp" "$wanted"
echo "$dir"
