#!/usr/bin/env bash
# What the build's scripts share (sourced): the cache folder that what is
# fetched or built once goes into, how a script says it can't be had, the
# stamp that says with what a cached folder was made, building it aside and
# renaming it in, and reading the key=value files the cross builds write.
# Run rather than sourced, it prints the cache folder (tests/CMakeLists.txt
# takes its defaults from there).

# The cache folder: ${XDG_CACHE_HOME:-~/.cache}/splash.
splash_cache=${XDG_CACHE_HOME:-$HOME/.cache}/splash

# cannot REASON...: one line, "$cannot_what: REASON", on standard error, then
# exit status 77: what the tests take as a skip.
cannot() {
  echo "${cannot_what:-Cannot}: $*" >&2
  exit 77
}

# cache_kept STAMP WANTED: true when the folder holding STAMP was made with
# WANTED, the stamp's last line (the lines above it say what was made).
cache_kept() {
  [ -f "$1" ] && [ "$(tail -n 1 "$1")" = "$2" ]
}

# cache_aside DIR: makes a scratch folder beside DIR, on its file system, to
# build in; it goes when the script ends (the script's EXIT trap). Sets `aside`.
cache_aside() {
  mkdir -p "$(dirname "$1")"
  aside=$(mktemp -d "$1.new.XXXXXX")
  trap 'rm -rf "$aside"' EXIT
}

# cache_move_in BUILT DIR STAMP_NAME LINE...: writes the stamp (the LINEs,
# the settings last) into BUILT, then puts BUILT in DIR's place. A folder in
# the cache is whole or absent: without its stamp it is made again.
cache_move_in() {
  local built=$1 dir=$2 stamp=$3
  shift 3
  printf '%s\n' "$@" >"$built/$stamp"
  rm -rf "$dir"
  mv "$built" "$dir"
}

# tool_setting FILE KEY: the values of KEY in FILE (key=value lines, as the
# cross builds write emulated-run.txt and handheld-tools.txt), one a line.
tool_setting() {
  sed -n "s/^$2=//p" "$1"
}

# patches_digest PATCH...: one word for what the PATCHes hold, for a stamp
# ("none" without any), so that a changed patch builds the folder again.
patches_digest() {
  [ "$#" -gt 0 ] || {
    echo none
    return
  }
  cat "$@" | sha256sum | cut -c 1-16
}

# apply_patches SOURCE_DIR LOG PATCH...: applies each PATCH (-p1) in SOURCE_DIR,
# in the order given; a patch that does not apply fails the build, its words
# shown.
apply_patches() {
  local source_dir=$1 log=$2 patch_file
  shift 2
  for patch_file in "$@"; do
    (cd "$source_dir" && patch -p1 --forward --batch) <"$patch_file" >>"$log" 2>&1 || {
      tail -n 20 "$log" >&2
      echo "FAIL: $(basename "$patch_file") does not apply to $(basename "$source_dir")" >&2
      exit 1
    }
  done
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  echo "$splash_cache"
fi
