#!/usr/bin/env bash
# Makes, once, an ARM sysroot from Debian's armel packages: SDL 1.2.15 and
# what it needs at link and run time. splash links against it with Debian's
# arm-linux-gnueabi- compilers (GP2X_SYSROOT in cmake/gp2x.cmake) and runs on
# it under qemu-arm (-L). Nothing is installed into the system: mmdebstrap
# extracts the packages into a folder, from this machine's own apt sources.
#
# usage: armel-sysroot.sh [DIR]
#   DIR defaults to armel-sysroot in the cache folder (cmake/lib.sh). A sysroot
#   already there with the same package list is kept. Prints the sysroot's path.
#   Exit status 77, after one line on standard error, when it can't be had
#   (no mmdebstrap, no network, no armel packages in the sources).
set -euo pipefail
# shellcheck source=cmake/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
dir=${1:-$splash_cache/armel-sysroot}
exec "$(dirname "${BASH_SOURCE[0]}")/debian-extract.sh" armel "$dir" libsdl1.2-dev libsdl1.2debian
