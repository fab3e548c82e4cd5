#!/usr/bin/env bash
# Updates by binary patch against nginx: releases published with kestrove-publish (which
# makes patches from the last 3 releases of the channel) into a tree that nginx serves
# on 127.0.0.1, and the real Kestrove.exe under Wine (the build tree's test prefix).
# Each release holds the stand-in app, its behaviour file, a version file and big.bin,
# 400 kB that do not compress, of which each release changes 64 bytes. The app comes up
# and crashes, so the launcher fetches the newer release after the crash, except where
# it stages. Sections, in order:
#   by patch          1.0.1: big.bin arrives as its patch from 1.0.0, not its record
#   damaged patch     1.0.2, its patch from 1.0.1 changed in the tree: the record
#   base changed      1.0.3 over a 1.0.2 whose big.bin was changed locally: the record
#   Range ignored     1.0.4 from nginx with max_ranges 0: the whole package
#   older than bases  1.0.5 over an install of 1.0.0 (its patches are from 1.0.2 to
#                     1.0.4): the records
#   stage by patch    1.0.4 stages 1.0.5 as the app asks it; the restart installs it
#   patch_road.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
. "$source/tests/server/wine_road.sh" patch-road
old=$work/old
updates=$tree/api/v1/updates/windows-x64/stable
judged_show_since "nginx: the section's requests (path status bytes range)" access
judged_show_file "nginx: errors" "$work/nginx/error.log"
judged_show_file "the app's answers" "$root/stand-in-stage.txt"

# big_file SEQUENCE OUT: the same 400 kB of noise, with 64 bytes changed for each
# release up to SEQUENCE, each at a place of its own.
big_file() {
  python3 - "$1" "$2" <<'PY'
import random, sys
sequence, out = int(sys.argv[1]), sys.argv[2]
data = bytearray(random.Random(7).randbytes(400000))
for k in range(2, sequence + 1):
    data[k * 37000:k * 37000 + 64] = random.Random(k).randbytes(64)
open(out, "wb").write(data)
PY
}
# release VERSION SEQUENCE BEHAVIOUR: packed and published with the default patches.
release() {
  local folder=$work/releases/$1
  mkdir -p "$folder"
  cp "$bin/stand_in_app.exe" "$folder/kestrove.exe"
  cp "$source/launcher/res/kestrove.ico" "$folder/kestrove.ico"
  printf '%s\r\n' "$3" > "$folder/stand-in.txt"
  printf '%s\n' "$1" > "$folder/version.txt"
  big_file "$2" "$folder/big.bin"
  publish_tool pack --version "$1" --channel stable --sequence "$2" --key "$(windows_path "$source/keys/dev/main.key")" \
    --name main --tree "$(windows_path "$tree")" "$(windows_path "$folder")"
}
# install_release AT VERSION SEQUENCE: VERSION installed under AT as setup leaves it.
install_release() {
  mkdir -p "$1"
  cp -r "$work/releases/$2" "$1/app-$2"
  printf '{"current": "%s", "good": ["%s"], "channel": "stable", "sequence": {"stable": %s}}' "$2" "$2" "$3" \
    > "$1/current.json"
  cp "$bin/Kestrove.exe" "$1/Kestrove.exe"
}
# The launcher installed under AT (default the root), run as a shortcut runs it; gives
# its exit code.
launcher() {
  local at=${1:-$root} code=0
  judged_run launcher timeout -k 5 120 "$source/scripts/wine/wine-run" "$at/Kestrove.exe" --root "$(windows_path "$at")" \
    --server "$server" </dev/null >/dev/null 2>>"$work/wine.txt" || code=$?
  echo "$code"
}
sha() { sha256sum "$1" | cut -d' ' -f1; }
yes_no() { if "$@"; then echo yes; else echo no; fi; }
# holds CONDITION: yes when the shell CONDITION holds, else no.
holds() { if eval "$1"; then echo yes; else echo no; fi; }
# logged PATTERN...: whether the log's messages since the mark hold a line matching each
# regular expression PATTERN (whole lines), in this order, others between them.
logged() {
  log_messages | python3 -c '
import re, sys
want = sys.argv[1:]
for line in sys.stdin.read().splitlines():
    if want and re.fullmatch(want[0], line):
        want.pop(0)
sys.exit(1 if want else 0)' "$@"
}
# begin SECTION LOG: the section's name, and marks on LOG and nginx's requests.
begin() {
  echo "-- $1"
  mark log "$2"
  mark access "$work/nginx/access.log"
}
# The section's requests for a published file of VERSION, "STATUS BYTES RANGE" a line.
requests() {
  since access | awk -v path="/api/v1/updates/windows-x64/stable/$1/$2" -F'\t' \
    '$1 == path { print $2, $3, $4 }'
}
# record VERSION NAME: the "OFFSET END" of NAME's record in VERSION's package.
record() {
  python3 - "$updates/$1/kestrove-$1-files.json" "$2" <<'PY'
import json, sys
entry = next(e for e in json.load(open(sys.argv[1]))["entries"] if e["name"] == sys.argv[2])
print(entry["offset"], entry["end"])
PY
}
# patch_of VERSION NAME BASE_SHA256: the "OFFSET END" of VERSION's patch of NAME from that
# base, empty when it has none; `patch_of VERSION NAME` counts NAME's patches.
patch_of() {
  python3 - "$updates/$1/kestrove-$1-patches.json" "$2" "${3:-}" <<'PY'
import json, sys
patches = [p for p in json.load(open(sys.argv[1]))["patches"] if p["name"] == sys.argv[2]]
if not sys.argv[3]:
    print(len(patches))
for p in patches:
    if sys.argv[3] and p["base_sha256"] == sys.argv[3]:
        print(p["offset"], p["end"])
PY
}
# patch_intact VERSION OFFSET END: whether the blob's bytes there have their patch's SHA-256.
patch_intact() {
  python3 - "$updates/$1/kestrove-$1-patches.json" "$updates/$1/kestrove-$1-patches.bin" "$2" "$3" <<'PY'
import hashlib, json, sys
offset, end = int(sys.argv[3]), int(sys.argv[4])
entry = next(p for p in json.load(open(sys.argv[1]))["patches"] if p["offset"] == offset and p["end"] == end)
with open(sys.argv[2], "rb") as blob:
    blob.seek(offset)
    sys.exit(0 if hashlib.sha256(blob.read(end - offset)).hexdigest() == entry["sha256"] else 1)
PY
}
# asked_for VERSION OFFSET END: whether a 206 of the section for VERSION's package
# covered those bytes.
asked_for() {
  requests "$1" "kestrove-$1-full.zip" | awk -v from="$2" -v end="$3" '
    $1 == 206 && match($3, /^bytes=[0-9]+-[0-9]+$/) {
      split(substr($3, 7), r, "-"); if (r[1] + 0 <= from + 0 && r[2] + 1 >= end + 0) found = 1 }
    END { exit !found }'
}
# The body bytes nginx sent in the section for VERSION's package and patches file.
sent_for() {
  { requests "$1" "kestrove-$1-full.zip"; requests "$1" "kestrove-$1-patches.bin"; } |
    awk '{ n += $2 } END { print n + 0 }'
}
# installed_as_published AT VERSION: every file of the release folder is the published one.
installed_as_published() {
  local name
  for name in kestrove.exe kestrove.ico stand-in.txt version.txt big.bin; do
    [ "$(sha "$1/app-$2/$name")" = "$(sha "$work/releases/$2/$name")" ] || return 1
  done
}

mkdir -p "$tree"
port=$(free_port)
server=http://127.0.0.1:$port
release 1.0.0 1 up-crash
judged_run serve-config wine_run "$bin/kestrove-publish.exe" serve-config --port "$port" \
  --out "$(windows_path "$work/nginx.conf")" "$(windows_path "$tree")" >/dev/null
sed -i 's|^\( *root "\)Z:/|\1/|' "$work/nginx.conf"
# Each request's path, status, body bytes and Range header, tab-separated.
sed -i "s|^\( *\)access_log access.log;|\1log_format ranges '\$uri\\\\t\$status\\\\t\$body_bytes_sent\\\\t\$http_range';\n\1access_log access.log ranges;|" \
  "$work/nginx.conf"
start_nginx "$work/nginx.conf" "$work/nginx"
install_release "$root" 1.0.0 1

begin "by patch" "$log"
release 1.0.1 2 up-crash
read -r patch_from patch_end <<<"$(patch_of 1.0.1 big.bin "$(sha "$root/app-1.0.0/big.bin")")"
read -r record_from record_end <<<"$(record 1.0.1 big.bin)"
check "the tree holds a patch of big.bin from the installed 1.0.0, smaller than its record" yes \
  "$(holds '[ -n "$patch_from" ] && [ $((patch_end - patch_from)) -lt $((record_end - record_from)) ]')"
check "launcher exit code" 0 "$(launcher)"
check "fetched by patch after the crash" yes "$(yes_no logged '1\.0\.0 ended with code -1073741819 \(crash note\)' \
  '1\.0\.1 fetched by difference: 2 of 5 files, 1 patched, 0\.0 of [0-9.]+ MB' \
  'installed 1\.0\.1 after the error; the next start runs it')"
check "the patch's range, and nothing else of the patches file" \
  "206 $((patch_end - patch_from)) bytes=$patch_from-$((patch_end - 1))" "$(requests 1.0.1 kestrove-1.0.1-patches.bin)"
check "big.bin's record was not asked for" no "$(yes_no asked_for 1.0.1 "$record_from" "$record_end")"
check "fewer bytes on the wire than big.bin's record" yes \
  "$(holds '[ "$(sent_for 1.0.1)" -lt $((record_end - record_from)) ]')"
check "the release folder is the published one" yes "$(yes_no installed_as_published "$root" 1.0.1)"
check "current" '"1.0.1"' "$(state current)"

begin "damaged patch" "$log"
release 1.0.2 3 up-crash
read -r patch_from patch_end <<<"$(patch_of 1.0.2 big.bin "$(sha "$root/app-1.0.1/big.bin")")"
read -r record_from record_end <<<"$(record 1.0.2 big.bin)"
blob=$updates/1.0.2/kestrove-1.0.2-patches.bin
cp "$blob" "$work/blob-1.0.2"
check "the tree holds a patch of big.bin from the installed 1.0.1, intact" yes \
  "$(holds '[ -n "$patch_from" ] && patch_intact 1.0.2 "$patch_from" "$patch_end"')"
# One byte in the middle of that patch changed after publishing.
at=$(((patch_from + patch_end) / 2))
printf "\\x$(printf %02x $(($(od -An -tu1 -j "$at" -N1 "$blob") ^ 0x55)))" |
  dd of="$blob" bs=1 seek="$at" conv=notrunc status=none
check "the patch's bytes no longer match its SHA-256" no "$(yes_no patch_intact 1.0.2 "$patch_from" "$patch_end")"
check "launcher exit code" 0 "$(launcher)"
check "the patch's range was fetched" "206 $((patch_end - patch_from)) bytes=$patch_from-$((patch_end - 1))" \
  "$(requests 1.0.2 kestrove-1.0.2-patches.bin)"
check "big.bin's record was fetched" yes "$(yes_no asked_for 1.0.2 "$record_from" "$record_end")"
check "the patch given up, the record used" yes "$(yes_no logged \
  "patch of big\.bin not used \(the patch's bytes do not match its SHA-256\); fetching its record" \
  '1\.0\.2 fetched by difference: 2 of 5 files, 0\.4 of [0-9.]+ MB' \
  'installed 1\.0\.2 after the error; the next start runs it')"
check "the release folder is the published one" yes "$(yes_no installed_as_published "$root" 1.0.2)"
check "current" '"1.0.2"' "$(state current)"
cp "$work/blob-1.0.2" "$blob"

begin "base changed" "$log"
release 1.0.3 4 up-crash
read -r record_from record_end <<<"$(record 1.0.3 big.bin)"
check "the tree holds a patch of big.bin from 1.0.2's" yes \
  "$(holds '[ -n "$(patch_of 1.0.3 big.bin "$(sha "$work/releases/1.0.2/big.bin")")" ]')"
printf 'changed here' | dd of="$root/app-1.0.2/big.bin" bs=1 seek=5000 conv=notrunc status=none
check "the installed big.bin is now another file of the same size" yes \
  "$(holds '[ "$(sha "$root/app-1.0.2/big.bin")" != "$(sha "$work/releases/1.0.2/big.bin")" ] &&
            [ "$(stat -c %s "$root/app-1.0.2/big.bin")" = 400000 ]')"
check "no patch of big.bin from it" "" "$(patch_of 1.0.3 big.bin "$(sha "$root/app-1.0.2/big.bin")")"
check "launcher exit code" 0 "$(launcher)"
check "nothing of the patches file was fetched" "" "$(requests 1.0.3 kestrove-1.0.3-patches.bin)"
check "big.bin's record was fetched" yes "$(yes_no asked_for 1.0.3 "$record_from" "$record_end")"
check "fetched by records" yes "$(yes_no logged '1\.0\.3 fetched by difference: 2 of 5 files, 0\.4 of [0-9.]+ MB' \
  'installed 1\.0\.3 after the error; the next start runs it')"
check "the release folder is the published one" yes "$(yes_no installed_as_published "$root" 1.0.3)"
check "current" '"1.0.3"' "$(state current)"

begin "Range ignored" "$log"
release 1.0.4 5 "up-stage $server"
check "the tree holds a patch of big.bin from the installed 1.0.3" yes \
  "$(holds '[ -n "$(patch_of 1.0.4 big.bin "$(sha "$root/app-1.0.3/big.bin")")" ]')"
sed -i 's|^\( *\)default_type application/zip;|&\n\1max_ranges 0;|' "$work/nginx.conf"
stop_nginx "$work/nginx"
start_nginx "$work/nginx.conf" "$work/nginx"
for file in full.zip patches.bin; do
  check "nginx answers a range of the $file whole" 200 \
    "$(curl -s -o /dev/null -w '%{http_code}' -r 0-9 "$server/api/v1/updates/windows-x64/stable/1.0.4/kestrove-1.0.4-$file")"
done
mark access "$work/nginx/access.log"
check "launcher exit code" 0 "$(launcher)"
check "the package instead" yes "$(yes_no logged \
  'differential update of 1\.0\.4 failed \(.*\); fetching the whole package' \
  'installed 1\.0\.4 after the error; the next start runs it')"
check "the package arrived whole, once" "200 $(stat -c %s "$(package_path 1.0.4)")" \
  "$(requests 1.0.4 kestrove-1.0.4-full.zip | awk '{ s = s $1 " "; n += $2 } END { print s n }')"
check "the release folder is the published one" yes "$(yes_no installed_as_published "$root" 1.0.4)"
check "current" '"1.0.4"' "$(state current)"
sed -i '/max_ranges 0;/d' "$work/nginx.conf"
stop_nginx "$work/nginx"
start_nginx "$work/nginx.conf" "$work/nginx"

begin "older than bases" "$old/data/logs/launcher.log"
release 1.0.5 6 "up-exit 0"
install_release "$old" 1.0.0 1
read -r record_from record_end <<<"$(record 1.0.5 big.bin)"
check "1.0.5 has patches of big.bin, from 1.0.2, 1.0.3 and 1.0.4" 3 "$(patch_of 1.0.5 big.bin)"
check "none from the installed 1.0.0's" "" "$(patch_of 1.0.5 big.bin "$(sha "$old/app-1.0.0/big.bin")")"
check "launcher exit code" 0 "$(launcher "$old")"
check "nothing of the patches file was fetched" "" "$(requests 1.0.5 kestrove-1.0.5-patches.bin)"
check "big.bin's record was fetched" yes "$(yes_no asked_for 1.0.5 "$record_from" "$record_end")"
check "fetched by records" yes "$(yes_no logged '1\.0\.5 fetched by difference: 3 of 5 files, 0\.4 of [0-9.]+ MB' \
  'installed 1\.0\.5 after the error; the next start runs it')"
check "the release folder is the published one" yes "$(yes_no installed_as_published "$old" 1.0.5)"

begin "stage by patch" "$log"
read -r patch_from patch_end <<<"$(patch_of 1.0.5 big.bin "$(sha "$root/app-1.0.4/big.bin")")"
read -r record_from record_end <<<"$(record 1.0.5 big.bin)"
check "the tree holds a patch of big.bin from the installed 1.0.4" yes "$(holds '[ -n "$patch_from" ]')"
check "the installed 1.0.4 stages at its start" "up-stage $server" "$(tr -d '\r' < "$root/app-1.0.4/stand-in.txt")"
check "launcher exit code" 0 "$(launcher)"
answer=$(tail -n1 "$root/stand-in-stage.txt" | tr -d '\r')
fetched=$(sed -n 's/^{"result": "staged", "version": "1\.0\.5", "channel": "stable", "fetched_bytes": \([0-9]*\), "by_difference": true, "restart_exit_code": 75}$/\1/p' <<<"$answer")
check "the app's answer: staged by difference, fewer bytes than big.bin's record" yes \
  "$(holds '[ -n "$fetched" ] && [ "$fetched" -lt $((record_end - record_from)) ]')"
check "the patch's range" "206 $((patch_end - patch_from)) bytes=$patch_from-$((patch_end - 1))" \
  "$(requests 1.0.5 kestrove-1.0.5-patches.bin)"
check "big.bin's record was not asked for" no "$(yes_no asked_for 1.0.5 "$record_from" "$record_end")"
check "staged by patch, installed at the restart and started" yes "$(yes_no logged \
  'stage-update: 1\.0\.5 staged by difference: 3 of 5 files, 1 patched, 0\.0 of [0-9.]+ MB' \
  '1\.0\.4 asked to restart for its update' 'installed waiting update 1\.0\.5 \(stable\)' 'starting 1\.0\.5' \
  '1\.0\.5 is up: good' '1\.0\.5 ended with code 0')"
check "the release folder is the published one" yes "$(yes_no installed_as_published "$root" 1.0.5)"
check "current" '"1.0.5"' "$(state current)"
check "nothing staged is left" "" "$(ls "$root/packages" 2>/dev/null || true)"

[ "$failures" -eq 0 ]
