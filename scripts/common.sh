# shellcheck shell=bash
# Shared by ./run and ./test: installs what is missing, then configures and
# builds. Sourced, not run.

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# need_packages PKG...: installs the missing ones through apt-get when root,
# otherwise says exactly which command to run, and stops.
need_packages() {
  local missing=() pkg status
  local -A installed=()
  # One question to dpkg for them all: a call costs a tenth of a second or more on a busy machine.
  while IFS=$'\t' read -r status pkg; do
    [ "$status" != "install ok installed" ] || installed[$pkg]=1
  done < <(dpkg-query -W -f='${Status}\t${Package}\n' "$@" 2>/dev/null)
  for pkg in "$@"; do
    [ -n "${installed[$pkg]:-}" ] || missing+=("$pkg")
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
build_packages=(g++ cmake make pkg-config libsdl1.2-dev libsdl1.2-compat libpng-dev libsdl-image1.2-dev libvips-dev libchafa-dev)
# The SD card's zip without an SDK: the cross compiler, GCC's ARMv4T helpers
# (arm-none-eabi's libgcc) and what unpacks Debian's SDL and musl sources.
card_packages=(g++-arm-linux-gnueabi gcc-arm-none-eabi dpkg-dev)
# shellcheck disable=SC2034
# The ARM builds and the emulated handheld: the card's, and the sysroot
# fetcher, the whole-machine emulator and what makes its device tree, SD card and root.
handheld_packages=("${card_packages[@]}" mmdebstrap qemu-system-arm device-tree-compiler mtools dosfstools cpio)

# build DIR [CMAKE_OPTION...] [-- TARGET...]: configures once, then builds
# incrementally (the TARGETs alone, if named). The first build of a folder says
# what it does ($what_is_built) and about how long it takes ($build_takes), and
# counts its progress; later ones are quiet. Errors print in full.
build() {
  local dir=$1 options=() targets=() log
  shift
  while [ "$#" -gt 0 ] && [ "$1" != -- ]; do
    options+=("$1")
    shift
  done
  [ "$#" -gt 0 ] && shift && targets=(--target "$@")
  if [ -f "$dir/CMakeCache.txt" ]; then
    [ "${#options[@]}" -eq 0 ] || cmake "$dir" "${options[@]}" >/dev/null
    cmake --build "$dir" --parallel "$(nproc)" "${targets[@]}" -- --no-print-directory >/dev/null
    return
  fi
  log="$dir/first-build.log" # inside the build folder, which git ignores
  mkdir -p "$dir"
  echo "Building ${what_is_built:-splash} into ${dir#"$root"/}/, once: ${build_takes:-a few minutes} on 2 cores ..." >&2
  if ! cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}" >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$dir/CMakeCache.txt" # configured again next time
    return 1
  fi
  local started=$SECONDS status=0
  cmake --build "$dir" --parallel "$(nproc)" "${targets[@]}" -- --no-print-directory 2>&1 |
    build_progress "$log" || status=$?
  if [ "$status" -ne 0 ]; then
    grep -v '^\[ *[0-9]*%\]' "$log" >&2 || true
    return "$status"
  fi
  echo "Built in $((SECONDS - started)) s." >&2
}

# your_pictures SIGN LOGO DIR [--icon] [CONVERTER_OPTION...]: converts your two
# pictures into DIR (sign.bmp, logo.bmp; with --icon, splash.png too) with
# build/splash-pictures and the options given, as ./run --sign/--logo take
# them. It runs from the working folder, so that its lines name the files as
# you typed them.
your_pictures() {
  local sign=$1 logo=$2 dir options=()
  dir=$(realpath --relative-to="$PWD" "$3")
  shift 3
  if [ "${1:-}" = --icon ]; then
    options=(--icon "$dir/splash.png")
    shift
  fi
  "$root/build/splash-pictures" "${options[@]}" "$@" -- "$sign" "$logo" "$dir" >&2
}

# Reads a build's output: keeps all of it in LOG and shows how far it is, on
# one line that a terminal rewrites, or every quarter elsewhere.
build_progress() {
  local log=$1 line percent shown=-1
  : >>"$log"
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$log"
    [[ "$line" =~ ^\[\ *([0-9]+)%\] ]] || continue
    percent=${BASH_REMATCH[1]}
    if [ -t 2 ]; then
      [ "$percent" -eq "$shown" ] || printf '\r  %3d%% built' "$percent" >&2
      shown=$percent
    elif [ $((percent / 25)) -gt $((shown / 25)) ] || [ "$shown" -lt 0 ]; then
      echo "  $percent% built" >&2
      shown=$percent
    fi
  done
  [ -t 2 ] && [ "$shown" -ge 0 ] && printf '\n' >&2
  return 0
}
