#!/usr/bin/env bash
# Builds unaligned.c, the QEMU plugin that counts unaligned loads and stores,
# against the plugin API of this machine's QEMU (cmake/qemu-plugin-api.sh).
# usage: unaligned_plugin.sh OUT_DIR
#   Prints the plugin's path. Exit status 77, after one line on standard
#   error, when it can't be built here.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
out=$1
api=$("$here/../../cmake/qemu-plugin-api.sh")
command -v cc >/dev/null || {
  echo "No C compiler (cc) for the QEMU plugin" >&2
  exit 77
}
mkdir -p "$out"
cc -std=c11 -O2 -Wall -Wextra -Werror -shared -fPIC -I"$api" -o "$out/libunaligned.so" "$here/unaligned.c"
echo "$out/libunaligned.so"
