#!/usr/bin/env bash
# The launcher's field reports against nginx (serve-config's configuration, which keeps
# them in reports.log), the real Kestrove.exe under Wine in a prefix of its own (the
# rounds set the Reports policy in its registry), the stand-in app as each release:
#   good          a release comes up for the first time: its good report
#   bad           a release never comes up: marked bad, the launcher steps back; its bad report
#   refused       a waiting update whose package was changed: refused, its refused report
#   policy off    Reports 0 under HKCU's policy key: a good start sends nothing
#   unreachable   nothing listens at the server: one log line, the app started, nothing kept
#   stalling      a server that never answers a report (stalling_server.py): the release
#                 stepped back to starts while the bad report still waits
#   in flight     the app ends while its good report still waits: the launcher ends then,
#                 abandoning the report
# Each report's id is worked out here from the root's data\install-id.
#   field_reports.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
. "$source/scripts/lib/serve-tree.sh"
. "$source/tests/server/checks.sh"
. "$source/tests/e2e/judged.sh"

bin=$build/bin
work=$(mktemp -d /tmp/kestrove-field-reports.XXXXXX)
chmod 755 "$work"
root=$work/root
tree=$work/tree
log=$root/data/logs/launcher.log
reports=$work/nginx/reports.log
stalls=$work/stalls.txt
use_wine_prefix "$work/wine" "$build"
mkdir -p "$HOME" "$WINEPREFIX" "$work/releases"
judged_init "$work/judged"
judged_show_since "the launcher log" log
judged_show_file "nginx: reports" "$reports"
judged_show_file "nginx: requests" "$work/nginx/access.log"
judged_show_file "the stalling server's events" "$stalls"
judged_show_file "current.json" "$root/current.json"
judged_show_file "what Wine printed" "$work/wine.txt"
stall_pid=
judged_cleanup='[ -z "$stall_pid" ] || kill "$stall_pid" 2>/dev/null || true; stop_nginx "$work/nginx"
  wineserver -k >/dev/null 2>&1 </dev/null || true; rm -rf "$work"'
trap judged_on_exit EXIT

# A fresh prefix with its own persistent wineserver; its services get the null device,
# so they hold no pipe of ours (see scripts/wine/wine-session).
start_wine_prefix "$build"

publish_tool() {
  judged_run "kestrove-publish $1" wine "$bin/kestrove-publish.exe" "$@" </dev/null >"$work/tool.out" 2>&1
}
# The installed launcher, run as a shortcut runs it, against SERVER; gives its exit code.
launcher() {
  local code=0
  judged_run launcher timeout -k 5 120 wine "$root/Kestrove.exe" --root "$(windows_path "$root")" --server "$1" \
    </dev/null >/dev/null 2>>"$work/wine.txt" || code=$?
  echo "$code"
}
# release VERSION BEHAVIOUR: the stand-in app's release folder (one behaviour line for
# every start, see stand_in_app.cpp).
release() {
  local folder=$work/releases/$1
  mkdir -p "$folder"
  cp "$bin/stand_in_app.exe" "$folder/kestrove.exe"
  printf '%s\r\n' "$2" > "$folder/stand-in.txt"
}
# make_current VERSION PREVIOUS GOOD...: VERSION's folder installed and current, not yet
# known good, over PREVIOUS.
make_current() {
  local version=$1 previous=$2 good
  shift 2
  [ -d "$root/app-$version" ] || cp -r "$work/releases/$version" "$root/app-$version"
  good=$(printf '"%s", ' "$@" | sed 's/, $//')
  printf '{"current": "%s", "previous": "%s", "good": [%s], "channel": "stable", "sequence": {"stable": 2}}' \
    "$version" "$previous" "$good" > "$root/current.json"
}
# The id of this install's reports of VERSION, from the root's install id.
report_id() { printf '%s:%s' "$(tr -d '\r\n' < "$root/data/install-id")" "$1" | sha256sum | cut -c1-16; }
# The reports nginx logged since mark NAME, as "TARGET STATUS AGENT" lines.
reports_since() {
  since "$1" | awk '{ agent = $0; sub(/^[^"]*"[^"]*" [0-9]+ [0-9]+ "[^"]*" "/, "", agent); sub(/"$/, "", agent);
                      print $7, $9, agent }'
}
logged() { log_messages | grep -c -F -x "$1" || true; }
line_of() { log_messages | grep -n -F -x "$1" | head -1 | cut -d: -f1; }
agent="Kestrove-launcher/$(sed -n 's/^.*LAUNCHER_GENERATION = \([0-9]*\);.*$/\1/p' "$source/update/src/store/generation.hpp")"
# The system clock's milliseconds since 1970 at the last start of the stand-in app.
last_app_start_ms() {
  echo $(($(grep '^started_ms=' "$root/stand-in-starts.txt" | tail -1 | tr -d '\r' | cut -d= -f2) - 11644473600000))
}
# The stalling server's event KIND (request, closed) of the connection that asked for
# TARGET: its milliseconds.
stall_event() {
  local connection
  connection=$(awk -v target="$2" '$1 == "request" && $4 == target { print $3; exit }' "$stalls")
  awk -v kind="$1" -v c="$connection" '$1 == kind && $3 == c && c != "" { print $2; exit }' "$stalls"
}

# nginx serving a tree with one published release (for its signed envelope and package).
mkdir -p "$tree"
release 1.0.3 "up-exit 0"
publish_tool pack --version 1.0.3 --channel stable --sequence 3 --key "$(windows_path "$source/keys/dev/main.key")" \
  --name main --tree "$(windows_path "$tree")" "$(windows_path "$work/releases/1.0.3")"
port=$(free_port)
server=http://127.0.0.1:$port
publish_tool serve-config --port "$port" --out "$(windows_path "$work/nginx.conf")" "$(windows_path "$tree")"
# The Windows tool writes the tree's Windows path; this nginx runs on Linux, where Wine's
# drive Z: is the root.
sed -i 's|^\( *root "\)Z:/|\1/|' "$work/nginx.conf"
start_nginx "$work/nginx.conf" "$work/nginx"

# 1.0.0 installed as setup leaves it, good, and the launcher beside it.
mkdir -p "$root"
release 1.0.0 "up-wait-exit 3000 0"
cp -r "$work/releases/1.0.0" "$root/app-1.0.0"
printf '{"current": "1.0.0", "good": ["1.0.0"], "channel": "stable", "sequence": {"stable": 1}}' > "$root/current.json"
cp "$bin/Kestrove.exe" "$root/Kestrove.exe"

echo "-- good"
# The app stays up a while, as an app does: its launcher is still there when the report goes.
release 1.0.1 "up-wait-exit 3000 0"
make_current 1.0.1 1.0.0 1.0.0
check "no install id yet" no "$([ -e "$root/data/install-id" ] && echo yes || echo no)"
mark log "$log"
mark reports "$reports"
check "launcher exit code" 0 "$(launcher "$server")"
check "1.0.1 came up for the first time" 1 "$(logged "1.0.1 is up: good")"
check "an install id was made" yes "$(grep -Eqx '[0-9a-f]{32}' "$root/data/install-id" && echo yes || echo no)"
check "the good report" "/api/v1/reports/windows-x64/stable/1.0.1/good?i=$(report_id 1.0.1) 204 $agent" \
  "$(reports_since reports)"
check "the report is not among the other requests" 0 "$(grep -c '/api/v1/reports/' "$work/nginx/access.log" || true)"

echo "-- bad"
release 1.0.2 "exit 1"
make_current 1.0.2 1.0.1 1.0.0 1.0.1
mark log "$log"
mark reports "$reports"
check "launcher exit code" 0 "$(launcher "$server")"
check "1.0.2 marked bad, 1.0.1 started again" yes \
  "$(log_messages | grep -A1 -x '1.0.2 is bad; going back to 1.0.1' | grep -qx 'starting 1.0.1' && echo yes || echo no)"
check "the bad report, and no other" "/api/v1/reports/windows-x64/stable/1.0.2/bad?i=$(report_id 1.0.2) 204 $agent" \
  "$(reports_since reports)"
check "one id per version" yes "$([ "$(report_id 1.0.1)" != "$(report_id 1.0.2)" ] && echo yes || echo no)"

echo "-- refused"
mkdir -p "$root/packages"
cp "$tree/api/v1/updates/windows-x64/stable.json" "$root/packages/stable.json"
cp "$(package_path 1.0.3)" "$root/packages/"
printf 'x' >> "$root/packages/kestrove-1.0.3-full.zip"
mark log "$log"
mark reports "$reports"
check "launcher exit code" 0 "$(launcher "$server")"
check "the waiting update refused" 1 "$(log_messages | grep -c '^waiting update refused: ' || true)"
check "still on 1.0.1" '"1.0.1"' "$(state current)"
check "the refused report" "/api/v1/reports/windows-x64/stable/1.0.3/refused?i=$(report_id 1.0.3) 204 $agent" \
  "$(reports_since reports)"

echo "-- policy off"
wine reg add 'HKCU\Software\Policies\Kestrove' /v Reports /t REG_DWORD /d 0 /f >/dev/null 2>&1 </dev/null
check "the policy value is set" "Reports REG_DWORD 0x0" \
  "$(wine reg query 'HKCU\Software\Policies\Kestrove' /v Reports 2>/dev/null </dev/null | tr -d '\r' |
     awk '$1 == "Reports" { print $1, $2, $3 }')"
release 1.0.4 "up-wait-exit 3000 0"
make_current 1.0.4 1.0.1 1.0.0 1.0.1
mark log "$log"
mark reports "$reports"
check "launcher exit code" 0 "$(launcher "$server")"
check "1.0.4 came up for the first time" 1 "$(logged "1.0.4 is up: good")"
check "no report" "" "$(reports_since reports)"
check "nothing in the log about a report" 0 "$(log_messages | grep -c ' report of ' || true)"
wine reg delete 'HKCU\Software\Policies\Kestrove' /f >/dev/null 2>&1 </dev/null

echo "-- unreachable"
release 1.0.5 "up-wait-exit 3000 0"
make_current 1.0.5 1.0.4 1.0.0 1.0.1 1.0.4
mark log "$log"
check "launcher exit code" 0 "$(launcher "http://127.0.0.1:$(free_port)")"
check "1.0.5 came up for the first time" 1 "$(logged "1.0.5 is up: good")"
check "one line for the failed report" \
  "good report of 1.0.5 not sent: A connection with the server could not be established" \
  "$(log_messages | grep ' report of ' | sed 's/ (os error [0-9]*)$//')"
# Nothing kept for a later attempt: the data and packages folders hold what they held.
check "nothing kept" "data data/install-id packages" \
  "$(cd "$root" && find data packages -path data/logs -prune -o -print | sort | tr '\n' ' ' | sed 's/ $//')"

python3 "$source/tests/server/stalling_server.py" "$work/stall-port" "$stalls" </dev/null >/dev/null 2>&1 &
stall_pid=$!
for _ in $(seq 1 100); do [ -s "$work/stall-port" ] && break; sleep 0.1; done
stalling=http://127.0.0.1:$(cat "$work/stall-port")

echo "-- stalling"
# 1.0.6 never comes up; 1.0.5, stepped back to, stays up longer than a report may take.
release 1.0.6 "exit 1"
printf 'up-wait-exit 8000 0\r\n' > "$root/app-1.0.5/stand-in.txt"
make_current 1.0.6 1.0.5 1.0.0 1.0.1 1.0.4 1.0.5
mark log "$log"
check "launcher exit code" 0 "$(launcher "$stalling")"
target="/api/v1/reports/windows-x64/stable/1.0.6/bad?i=$(report_id 1.0.6)"
asked=$(stall_event request "$target")
ended=$(stall_event closed "$target")
check "the bad report reached the stalling server" yes "$([ -n "$asked" ] && echo yes || echo no)"
check "it was never answered: it ended at its own limit, in the one line" \
  "bad report of 1.0.6 not sent: The operation timed out" \
  "$(log_messages | grep ' report of ' | sed 's/ (os error [0-9]*)$//')"
check "1.0.5 was started while the report still waited (the app's clock, the server's clock)" yes \
  "$([ -n "$ended" ] && [ "$(last_app_start_ms)" -lt "$ended" ] && echo yes || echo no)"
check "the launcher log says so too: 1.0.5 started before the report ended" yes \
  "$([ "$(line_of "starting 1.0.5")" -lt "$(line_of "bad report of 1.0.6 not sent: The operation timed out (os error 12002)")" ] \
     && echo yes || echo no)"

echo "-- in flight"
# 1.0.7 comes up and ends soon after, while its good report waits for an answer.
release 1.0.7 "up-wait-exit 1500 0"
make_current 1.0.7 1.0.5 1.0.0 1.0.1 1.0.4 1.0.5
mark log "$log"
check "launcher exit code" 0 "$(launcher "$stalling")"
target="/api/v1/reports/windows-x64/stable/1.0.7/good?i=$(report_id 1.0.7)"
asked=$(stall_event request "$target")
check "the good report was under way when the app ended" yes "$([ -n "$asked" ] && echo yes || echo no)"
check "the launcher ended after the app" yes \
  "$(log_messages | grep -A1 -x '1.0.7 ended with code 0' | grep -qx 'end (0)' && echo yes || echo no)"
# Had the launcher waited for the report, the report's limit would have ended it first,
# with its one line: the process ended it instead, before its limit.
check "the report never ended by itself" 0 "$(log_messages | grep -c ' report of ' || true)"
ended=$(stall_event closed "$target")
check "its connection closed with the process, before the report's limit" yes \
  "$([ -n "$ended" ] && [ $((ended - asked)) -lt 5000 ] && echo yes || echo no)"

[ "$failures" -eq 0 ]
