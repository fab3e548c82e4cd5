#!/usr/bin/env bash
# The app's update through its launcher against nginx: releases published with
# kestrove-publish into a tree that nginx serves on 127.0.0.1; the real Kestrove.exe
# under Wine (the build tree's test prefix) starts the stand-in app, which asks it
# --check-update and --stage-update while it runs and exits 75; the launcher installs
# what was staged and starts it. Three rounds:
#   by difference     1.0.1 changes one small file: the index and one range are fetched
#   Range ignored     nginx answers every range with the whole package (max_ranges 0):
#                     1.0.2 is staged as its whole package and installed from it
#   refused           a release whose manifest was changed after signing: the stage
#                     answers failed (refused), and the app stays on its release
#   checks            --check-update asked directly: available, up to date, refused,
#                     unreachable
#   changed           a staged file changed before the restart: the waiting update is
#                     refused and removed, and the app starts on its own release
#   app_stage.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
. "$source/tests/server/wine_road.sh" app-stage
judged_show_file "nginx: requests" "$work/nginx/access.log"
judged_show_file "nginx: errors" "$work/nginx/error.log"
judged_show_file "the app's last answer" "$root/stand-in-stage.txt"
judged_show_file "current.json" "$root/current.json"

# release VERSION SEQUENCE: the stand-in app, which comes up and ends at its first start
# and stages the next update at its second, with a file of its own version; packed and
# published.
release() {
  local folder=$work/releases/$1
  mkdir -p "$folder"
  cp "$bin/stand_in_app.exe" "$folder/kestrove.exe"
  cp "$source/launcher/res/kestrove.ico" "$folder/kestrove.ico"
  printf 'up-exit 0\r\n%s\r\n' "$stage" > "$folder/stand-in.txt"
  printf '%s\n' "$1" > "$folder/version.txt"
  publish_tool pack --version "$1" --channel stable --sequence "$2" --key "$(windows_path "$source/keys/dev/main.key")" \
    --name main --tree "$(windows_path "$tree")" "$(windows_path "$folder")"
}
# The installed launcher, run as a shortcut runs it; gives its exit code.
launcher() {
  local code=0
  judged_run launcher timeout -k 5 120 "$source/scripts/wine/wine-run" "$root/Kestrove.exe" --root "$(windows_path "$root")" \
    --server "$server" </dev/null >/dev/null 2>>"$work/wine.txt" || code=$?
  echo "$code"
}
served() { awk -v path="$1" '$7 == path { print $9 }' "$work/nginx/access.log" | tr '\n' ' ' | sed 's/ $//'; }
last_answer() { tail -n1 "$root/stand-in-stage.txt" | tr -d '\r'; }
# ask QUESTION [SERVER]: the installed launcher's answer line and exit code ("LINE -> CODE").
ask() {
  local code=0 out
  out=$("$source/scripts/wine/wine-run" "$root/Kestrove.exe" "$1" --server "${2:-$server}" </dev/null 2>>"$work/wine.txt") ||
    code=$?
  echo "$(printf '%s' "$out" | tr -d '\r' | tail -n1) -> $code"
}

mkdir -p "$tree"
port=$(free_port)
server=http://127.0.0.1:$port
stage="up-stage $server"
release 1.0.0 1
judged_run serve-config wine_run "$bin/kestrove-publish.exe" serve-config --port "$port" \
  --out "$(windows_path "$work/nginx.conf")" "$(windows_path "$tree")" >/dev/null
sed -i 's|^\( *root "\)Z:/|\1/|' "$work/nginx.conf"
start_nginx "$work/nginx.conf" "$work/nginx"
# 1.0.0 installed as setup leaves it, and started once: its folder, the state, the
# launcher beside them.
mkdir -p "$root"
cp -r "$work/releases/1.0.0" "$root/app-1.0.0"
echo 1 > "$root/app-1.0.0/stand-in.count"
printf '{"current": "1.0.0", "good": ["1.0.0"], "channel": "stable", "sequence": {"stable": 1}}' > "$root/current.json"
cp "$bin/Kestrove.exe" "$root/Kestrove.exe"

echo "-- by difference"
release 1.0.1 2
mark log "$log"
check "launcher exit code" 0 "$(launcher)"
check "the app's answer" yes \
  "$(last_answer | grep -q '^{"result": "staged", "version": "1.0.1", "channel": "stable", "fetched_bytes": [0-9]*, "by_difference": true, "restart_exit_code": 75}$' && echo yes || echo no)"
check "staged by difference" yes \
  "$(log_messages | grep -q '^stage-update: 1\.0\.1 staged by difference: 1 of 4 files, ' && echo yes || echo no)"
check "installed at the restart" yes \
  "$(log_messages | grep -A2 '^1\.0\.0 asked to restart for its update$' | grep -q '^installed waiting update 1\.0\.1 (stable)$' && echo yes || echo no)"
check "the index" "200" "$(served /api/v1/updates/windows-x64/stable/1.0.1/kestrove-1.0.1-files.json)"
check "the package: one range" "206" "$(served /api/v1/updates/windows-x64/stable/1.0.1/kestrove-1.0.1-full.zip)"
check "current" '"1.0.1"' "$(state current)"
check "nothing staged is left" "" "$(ls "$root/packages" 2>/dev/null || true)"

echo "-- Range ignored"
sed -i 's|^\( *\)default_type application/zip;|&\n\1max_ranges 0;|' "$work/nginx.conf"
stop_nginx "$work/nginx"
start_nginx "$work/nginx.conf" "$work/nginx"
release 1.0.2 3
cp "$tree/api/v1/updates/windows-x64/stable.json" "$work/answer-1.0.2.json"
mark log "$log"
check "launcher exit code" 0 "$(launcher)"
check "the app's answer" yes \
  "$(last_answer | grep -q '"version": "1.0.2", .*"by_difference": false' && echo yes || echo no)"
check "the range answered whole, then the package fetched on from it" yes \
  "$(served /api/v1/updates/windows-x64/stable/1.0.2/kestrove-1.0.2-full.zip | grep -q '^200' && echo yes || echo no)"
check "installed from its package" yes \
  "$(log_messages | grep -q '^installed waiting update 1\.0\.2 (stable)$' && echo yes || echo no)"
check "current" '"1.0.2"' "$(state current)"

sed -i '/max_ranges 0;/d' "$work/nginx.conf"
stop_nginx "$work/nginx"
start_nginx "$work/nginx.conf" "$work/nginx"

echo "-- refused"
release 1.0.3 4
cp "$tree/api/v1/updates/windows-x64/stable.json" "$work/answer-1.0.3.json"
# The answer's manifest changed after signing: the release is refused.
python3 - "$tree/api/v1/updates/windows-x64/stable.json" <<'PY'
import json, sys
answer = json.load(open(sys.argv[1]))
answer["manifest"] = answer["manifest"].replace("1.0.3", "1.0.9")
json.dump(answer, open(sys.argv[1], "w"))
PY
mark log "$log"
check "launcher exit code" 0 "$(launcher)"
check "the app's answer" yes "$(last_answer | grep -q '^{"result": "failed", "error": "refused", ' && echo yes || echo no)"
check "no envelope waits" no "$([ -e "$root/packages/stable.json" ] && echo yes || echo no)"
check "still on its release" '"1.0.2"' "$(state current)"

echo "-- checks"
check "refused" yes "$(ask --check-update | grep -q '^{"result": "failed", "error": "refused", .* -> 1$' && echo yes || echo no)"
check "unreachable" yes \
  "$(ask --check-update "http://127.0.0.1:$(free_port)" | grep -q '^{"result": "failed", "error": "unreachable", .* -> 1$' && echo yes || echo no)"
cp "$work/answer-1.0.2.json" "$tree/api/v1/updates/windows-x64/stable.json"
check "up to date" '{"result": "up-to-date", "current": "1.0.2", "channel": "stable"} -> 3' "$(ask --check-update)"
cp "$work/answer-1.0.3.json" "$tree/api/v1/updates/windows-x64/stable.json"
release 1.0.4 5
check "available" yes \
  "$(ask --check-update | grep -q '^{"result": "available", "version": "1.0.4", .*"by_difference": true, "staged": false} -> 0$' && echo yes || echo no)"

echo "-- changed"
check "staged directly" yes "$(ask --stage-update | grep -q '^{"result": "staged", "version": "1.0.4", .* -> 0$' && echo yes || echo no)"
check "the check sees it staged" yes "$(ask --check-update | grep -q '"staged": true} -> 0$' && echo yes || echo no)"
printf 'changed\n' > "$root/packages/1.0.4.staged/version.txt"
printf 'up-exit 0\r\n' > "$root/app-1.0.2/stand-in.txt"  # the app asks nothing this time
mark log "$log"
check "launcher exit code" 0 "$(launcher)"
check "refused at the start" yes \
  "$(log_messages | grep -q '^waiting update refused: the package does not match the manifest: its staged files do not match its index: version.txt is not the index.s file$' && echo yes || echo no)"
check "still on its release" '"1.0.2"' "$(state current)"
check "what was staged is gone" "" "$(ls "$root/packages" 2>/dev/null || true)"

[ "$failures" -eq 0 ]
