#!/usr/bin/env bash
# Builds, once, SDL 1.2 for the handheld alone: Debian's libsdl1.2 source
# (1.2.15 with Debian's patches, fetched by apt, which checks its signatures)
# configured for the console's screen and pad only (the fbcon and dummy video
# drivers, the Linux joystick and the console's own pad, events and timers; no
# threads, audio, X11, CD-ROM or dynamic loading) and compiled for its ARM920T
# as a static libSDL.a, with its headers and sdl-config, on the C library built
# for that core (cmake/handheld-libc.sh). splash links both in (GP2X_SDL in
# cmake/gp2x.cmake). The card is one thread: nothing of splash needs SDL's
# threads (its event thread is asked for by a flag splash does not pass, and
# the timer thread serves SDL_INIT_TIMER alone), and the console's kernel has
# no futex for them.
#
# usage: handheld-sdl.sh [DIR [LIBC_DIR]]
#   DIR defaults to handheld-sdl in the cache folder (cmake/lib.sh) and gets
#   bin/sdl-config, include/SDL/, lib/libSDL.a and libc, which names LIBC_DIR
#   (default: what cmake/handheld-libc.sh makes in its own default place). One
#   already built there with the same settings is kept. Prints DIR.
#   Exit status 77, after one line on standard error, when the source can't be
#   had (no network, no Debian source in the machine's apt sources).
set -euo pipefail
# shellcheck source=cmake/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
dir=${1:-$splash_cache/handheld-sdl}
[[ "$dir" == /* ]] || dir="$PWD/$dir" # where sdl-config will say it is: a full path
libc=$("$(dirname "${BASH_SOURCE[0]}")/handheld-libc.sh" ${2:+"$2"})
host=arm-linux-gnueabi
cc="$libc/bin/arm-handheld-linux-musleabi-gcc"
cflags="-O2 -march=armv4t -mtune=arm920t -ffunction-sections -fdata-sections"
features=(--disable-shared --enable-static --disable-rpath
  --enable-video --enable-video-fbcon --enable-video-dummy --enable-events --enable-joystick --disable-input-events
  --enable-timers --disable-threads --disable-pthreads
  --disable-audio --disable-cdrom --disable-loadso --disable-sdl-dlopen --disable-screensaver
  --disable-video-x11 --disable-video-directfb --disable-video-svga --disable-video-ggi --disable-video-aalib
  --disable-video-caca --disable-video-opengl --disable-video-ps3 --disable-video-wscons --disable-video-vgl
  --disable-video-xbios --disable-video-gem --disable-video-photon --disable-video-nanox --disable-video-qtopia
  --disable-video-picogui --disable-video-ps2gs --disable-input-tslib --disable-pth
  --disable-oss --disable-alsa --disable-esd --disable-pulseaudio --disable-arts --disable-nas
  --disable-diskaudio --disable-dummyaudio)
# Our changes to Debian's source, applied in name order: cmake/sdl-patches/README.md.
patches=("$(dirname "${BASH_SOURCE[0]}")"/sdl-patches/*.patch)
[ -e "${patches[0]}" ] || patches=()
wanted="libsdl1.2 for $host: ${features[*]} CFLAGS=$cflags; patches $(patches_digest "${patches[@]}"); on $libc: $(head -n 1 "$libc/.splash-handheld-libc")"
stamp=.splash-handheld-sdl

if cache_kept "$dir/$stamp" "$wanted"; then
  echo "$dir"
  exit 0
fi

cache_aside "$dir"
log="$aside/log"
SECONDS=0
echo "Building SDL 1.2 for the handheld from Debian's source into $dir (once, about 2 minutes on 2 cores) ..." >&2
source_dir=$("$(dirname "${BASH_SOURCE[0]}")/debian-source.sh" libsdl1.2 "$aside" "$log")
version=$(cd "$source_dir" && dpkg-parsechangelog -S Version)
apply_patches "$source_dir" "$log" "${patches[@]}"

# apt-get source has unpacked it with Debian's patch series applied. It is
# configured for DIR, where sdl-config will say it is, and installed aside.
new="$aside/install"
(cd "$source_dir" && ./configure --host="$host" --prefix="$dir" "${features[@]}" CC="$cc" CFLAGS="$cflags" &&
  make -j"$(nproc)" && make install DESTDIR="$new") >>"$log" 2>&1 || {
  tail -n 30 "$log" >&2
  echo "FAIL: SDL for the handheld did not build (above: the end of its log)" >&2
  exit 1
}
built="$new$dir"
rm -rf "$built/share" "$built/lib/pkgconfig" "$built"/lib/*.la
echo "$libc" >"$built/libc"
echo "Built in $SECONDS s." >&2
cache_move_in "$built" "$dir" "$stamp" "Debian's libsdl1.2 $version" "$wanted"
echo "$dir"
