# shellcheck shell=bash
# Shared by ./run and ./test: installs what is missing, then configures and
# builds. Sourced, not run.

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# need_packages PKG...: installs the missing ones through apt-get when root,
# otherwise says exactly which command to run, and stops.
need_packages() {
  local missing=() pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  [ "${#missing[@]}" -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages. Install them with:" >&2
    echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing ${missing[*]} ..." >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >/dev/null
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# shellcheck disable=SC2034 # for the scripts that source this
build_packages=(g++ cmake make pkg-config libsdl1.2-dev libsdl1.2-compat libpng-dev libsdl-image1.2-dev libstb-dev)
# shellcheck disable=SC2034
# The ARM build and the emulated handheld: cross compiler, sysroot fetcher, the
# whole-machine emulator and what makes its device tree, SD card and root.
handheld_packages=(g++-arm-linux-gnueabi mmdebstrap qemu-system-arm device-tree-compiler mtools dosfstools cpio)

# build DIR [CMAKE_OPTION...]: configures once, then builds incrementally.
build() {
  local dir=$1
  shift
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  elif [ "$#" -gt 0 ]; then
    cmake "$dir" "$@" >/dev/null
  fi
  cmake --build "$dir" --parallel "$(nproc)" -- --no-print-directory >/dev/null
}
