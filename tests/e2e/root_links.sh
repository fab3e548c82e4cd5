#!/usr/bin/env bash
# root_links.sh BUILD_DIR SOURCE_DIR: a symbolic link named like a release folder in the
# install root, to a folder outside it that holds files. Under Wine a Windows program
# cannot make such a link (CreateSymbolicLinkW reports success and makes nothing), so
# this script makes a Unix one; Wine shows it to the program as a reparse point. After
# the release comes up, the sweep removes the link itself and never touches its target.
set -euo pipefail
build=$(cd "$1" && pwd)
source "$2/tests/e2e/judged.sh"
work=$(mktemp -d /tmp/kestrove-links.XXXXXX)
trap 'rm -rf "$work"' EXIT
judged_init "$work/judged"
fail() { echo "FAIL: $*" >&2; judged_report >&2; exit 1; }
expect_eq() { [ "$1" = "$2" ] || fail "$3: expected [$2], got [$1]"; }

root=$work/root
outside=$work/outside
mkdir -p "$root/app-1.0.0" "$outside/sub"
cp "$build/bin/Kestrove.exe" "$root/Kestrove.exe"
cp "$build/bin/stand_in_app.exe" "$root/app-1.0.0/kestrove.exe"
printf 'up-exit 0\r\n' > "$root/app-1.0.0/stand-in.txt"
printf '{"current": "1.0.0"}' > "$root/current.json"
printf 'keep me' > "$outside/kestrove.exe"
printf 'and me' > "$outside/sub/data.bin"
ln -s "$outside" "$root/app-0.0.1"
ln -s "$outside/kestrove.exe" "$root/app-0.0.2"
mkdir -p "$work/links" && cp -P "$root/app-0.0.1" "$root/app-0.0.2" "$work/links/"
# The set-up took effect: links, and the files seen through them.
[ -L "$root/app-0.0.1" ] && [ -L "$root/app-0.0.2" ] || fail "the links were not made"
expect_eq "$(cat "$root/app-0.0.1/sub/data.bin")" "and me" "a file through the folder link"

log=$root/data/logs/launcher.log
judged_show_file "the launcher log" "$log"
code=0
KESTROVE_BUILD_DIR=$build judged_run Kestrove.exe timeout 120 "$2/scripts/wine/wine-run" "$root/Kestrove.exe" \
  --root "Z:${root//\//\\}" --server http://127.0.0.1:1 </dev/null >/dev/null 2>&1 || code=$?
expect_eq "$code" 0 "the launcher's exit code"
grep -q "1.0.0 is up: good" "$log" || fail "1.0.0 did not come up"

# The targets are whole, where they were; the links are gone.
expect_eq "$(cat "$outside/kestrove.exe" 2>/dev/null)" "keep me" "the file a link pointed at"
expect_eq "$(cat "$outside/sub/data.bin" 2>/dev/null)" "and me" "the folder a link pointed at"
# Windows takes a link to a folder away by itself; this Wine cannot remove a Unix link
# without following it, so there the link stays, still a link to the same place.
for link in app-0.0.1 app-0.0.2; do
  if [ -L "$root/$link" ]; then
    expect_eq "$(readlink "$root/$link")" "$(readlink "$work/links/$link")" "$link, left as it was"
  elif [ -e "$root/$link" ]; then
    fail "$link is in the root, and no longer a link"
  fi
  [ -e "$root/$link.removing" ] || [ -L "$root/$link.removing" ] && fail "$link was set aside"
done
[ -d "$root/app-1.0.0" ] || fail "the current release is gone"
echo "the targets are whole; no link was followed or set aside"
