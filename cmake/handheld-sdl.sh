#!/usr/bin/env bash
# Builds, once, SDL 1.2 for the handheld alone: Debian's libsdl1.2 source
# (1.2.15 with Debian's patches, fetched by apt, which checks its signatures)
# configured for the console's screen and pad only (the fbcon and dummy video
# drivers, the Linux joystick, events, timers and threads; no audio, X11, CD-ROM
# or dynamic loading) and compiled for its ARM920T as a static libSDL.a, with
# its headers and sdl-config, on the C library built for that core
# (cmake/handheld-libc.sh). splash links both in (GP2X_SDL in cmake/gp2x.cmake).
#
# usage: handheld-sdl.sh [DIR [LIBC_DIR]]
#   DIR defaults to ${XDG_CACHE_HOME:-~/.cache}/splash/handheld-sdl and gets
#   bin/sdl-config, include/SDL/, lib/libSDL.a and libc, which names LIBC_DIR
#   (default: what cmake/handheld-libc.sh makes in its own default place). One
#   already built there with the same settings is kept. Prints DIR.
#   Exit status 77, after one line on standard error, when the source can't be
#   had (no network, no Debian source in the machine's apt sources).
set -euo pipefail
dir=${1:-${XDG_CACHE_HOME:-$HOME/.cache}/splash/handheld-sdl}
status=0
libc=$("$(dirname "${BASH_SOURCE[0]}")/handheld-libc.sh" ${2:+"$2"}) || status=$?
[ "$status" -eq 0 ] || exit "$status" # 77, with its line, when it can't be had
host=arm-linux-gnueabi
cc="$libc/bin/arm-handheld-linux-musleabi-gcc"
cflags="-O2 -march=armv4t -mtune=arm920t -ffunction-sections -fdata-sections"
features=(--disable-shared --enable-static --disable-rpath
  --enable-video --enable-video-fbcon --enable-video-dummy --enable-events --enable-joystick --disable-input-events
  --enable-timers --enable-threads --enable-pthreads
  --disable-audio --disable-cdrom --disable-loadso --disable-sdl-dlopen --disable-screensaver
  --disable-video-x11 --disable-video-directfb --disable-video-svga --disable-video-ggi --disable-video-aalib
  --disable-video-caca --disable-video-opengl --disable-video-ps3 --disable-video-wscons --disable-video-vgl
  --disable-video-xbios --disable-video-gem --disable-video-photon --disable-video-nanox --disable-video-qtopia
  --disable-video-picogui --disable-video-ps2gs --disable-input-tslib --disable-pth
  --disable-oss --disable-alsa --disable-esd --disable-pulseaudio --disable-arts --disable-nas
  --disable-diskaudio --disable-dummyaudio)
wanted="libsdl1.2 for $host: ${features[*]} CFLAGS=$cflags; on $libc: $(head -n 1 "$libc/.splash-handheld-libc")"
stamp="$dir/.splash-handheld-sdl"

cannot() {
  echo "No SDL for the handheld: $*" >&2
  exit 77
}

if [ -f "$stamp" ] && [ "$(tail -n +2 "$stamp")" = "$wanted" ]; then
  echo "$dir"
  exit 0
fi

mkdir -p "$(dirname "$dir")"
work=$(mktemp -d "$dir.new.XXXXXX")
trap 'rm -rf "$work"' EXIT

log="$work/log"
echo "Building SDL 1.2 for the handheld from Debian's source into $dir (once, about 2 minutes) ..." >&2
status=0
source_dir=$("$(dirname "${BASH_SOURCE[0]}")/debian-source.sh" libsdl1.2 "$work" "$log") || status=$?
[ "$status" -eq 0 ] || exit "$status" # 77, with its line, when it can't be had
version=$(cd "$source_dir" && dpkg-parsechangelog -S Version)

# apt-get source has unpacked it with Debian's patch series applied.
(cd "$source_dir" && ./configure --host="$host" --prefix="$dir" "${features[@]}" CC="$cc" CFLAGS="$cflags" &&
  make -j"$(nproc)" && rm -rf "$dir" && make install) >>"$log" 2>&1 || {
  tail -n 30 "$log" >&2
  echo "FAIL: SDL for the handheld did not build (above: the end of its log)" >&2
  exit 1
}
rm -rf "$dir/share" "$dir/lib/pkgconfig" "$dir"/lib/*.la
echo "$libc" >"$dir/libc"
printf '%s\n%s\n' "Debian's libsdl1.2 $version" "$wanted" >"$stamp"
echo "$dir"
