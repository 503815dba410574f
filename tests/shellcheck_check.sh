#!/usr/bin/env bash
# Runs shellcheck over every shell script of the tree, found by its first line, so
# that a new one is read without being listed: bash scripts as bash, and
# those in plain sh as the console's BusyBox runs them (the card's launcher,
# the emulated handheld's init and menu, the compiler wrapper...). What the
# build makes of them (the machine's boot, the handheld's compilers) is a
# copy of one of these.
# usage: shellcheck_check.sh SOURCE_DIR bash|sh
set -euo pipefail
source_dir=$1
shell=$2
cd "$source_dir"
scripts=()
while IFS= read -r -d '' file; do
  first=
  IFS= read -r first <"$file" || true
  case "$shell:$first" in
    bash:'#!/usr/bin/env bash'* | bash:'# shellcheck shell=bash'* | sh:'#!/bin/sh'*) scripts+=("${file#./}") ;;
  esac
done < <(find . \( -path ./.git -o -path './build*' -o -path ./tests/bmpsuite -o -path ./tests/pngsuite \
  -o -path ./tests/pictures \) -prune -o -type f -print0 | sort -z)
# Fewer than there are today: the search has gone wrong.
[ "${#scripts[@]}" -ge "$([ "$shell" = bash ] && echo 20 || echo 5)" ] || {
  echo "FAIL: only ${#scripts[@]} $shell scripts found: ${scripts[*]}"
  exit 1
}
echo "shellcheck -s $shell: ${scripts[*]}"
shellcheck -s "$shell" "${scripts[@]}"
