#!/usr/bin/env bash
# uninstall_links.sh BUILD_DIR SOURCE_DIR: the uninstall of install roots that hold
# symbolic links to the user's own folders (the data folder, and a folder deeper in).
# Under Wine a Windows program cannot make such a link
# (CreateSymbolicLinkW reports success and makes nothing), so this script makes Unix
# ones, which Wine shows to programs as reparse points, and runs uninstall_links_tests.exe
# over them (tests/e2e/uninstall_links_test.cpp: keeping the settings, and removing
# everything). Afterwards, on the Linux side: every file the links pointed at is whole,
# and each link is gone or still a link to the same place. (No link to a file: this Wine
# shows one to a Windows program as the file itself, and deleting it deletes the file.)
set -euo pipefail
build=$(cd "$1" && pwd)
source "$2/tests/e2e/judged.sh"
work=$(mktemp -d /tmp/kestrove-uninstall-links.XXXXXX)
trap 'rm -rf "$work"' EXIT
judged_init "$work/judged"
fail() { echo "FAIL: $*" >&2; judged_report >&2; exit 1; }

# make_case NAME: $work/NAME/Kestrove, an install whose data folder links to
# $work/NAME/mine, with a link packages/more to $work/NAME/more.
make_case() {
  local at=$work/$1
  local root=$at/Kestrove
  mkdir -p "$root/app-1.0.0" "$root/packages" "$at/mine/photos" "$at/more" "$at/links"
  cp "$build/bin/Kestrove.exe" "$root/Kestrove.exe"
  cp "$build/bin/idle_app.exe" "$root/app-1.0.0/kestrove.exe"
  printf '{"current": "1.0.0"}' > "$root/current.json"
  printf 'settings' > "$at/mine/settings.json"
  printf 'photo' > "$at/mine/photos/one.jpg"
  printf 'cache' > "$at/mine/cache.bin"
  printf 'more' > "$at/more/kept.txt"
  ln -s "$at/mine" "$root/data"
  ln -s "$at/more" "$root/packages/more"
  # The set-up took effect: links, and the files seen through them.
  [ -L "$root/data" ] && [ -L "$root/packages/more" ] || fail "the links were not made"
  [ "$(cat "$root/data/photos/one.jpg")" = photo ] || fail "a file through the data link"
  (cd "$at" && find mine more -type f -print0 | sort -z | xargs -0 sha256sum) > "$at/files.sha256"
  cp -P "$root/data" "$root/packages/more" "$at/links/"
}

for name in keep all; do
  make_case "$name"
  judged_show_file "the $name case's launcher log" "$work/$name/mine/logs/launcher.log"
done

code=0
KESTROVE_LINKED_ROOTS="Z:${work//\//\\}" KESTROVE_BUILD_DIR=$build \
  judged_run uninstall_links_tests "$2/scripts/wine/wine-test" "$build/bin/uninstall_links_tests.exe" || code=$?
[ "$code" -eq 0 ] || fail "uninstall_links_tests.exe ended with $code"

for name in keep all; do
  at=$work/$name
  (cd "$at" && sha256sum --quiet -c files.sha256) || fail "$name: a file a link pointed at was changed or removed"
  for link in data packages/more; do
    path=$at/Kestrove/$link
    if [ -L "$path" ]; then
      [ "$(readlink "$path")" = "$(readlink "$at/links/$(basename "$link")")" ] || fail "$name: $link points elsewhere"
    elif [ -e "$path" ]; then
      fail "$name: $link is in the root, and no longer a link"
    fi
  done
  [ -L "$at/Kestrove/data" ] || [ "$name" = all ] || fail "keep: the data link is gone"
done
echo "every file the links pointed at is whole; no link was followed"
