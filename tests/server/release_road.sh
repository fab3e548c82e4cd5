#!/usr/bin/env bash
# The whole road of releases with a real web server: releases published with
# kestrove-publish into a tree that nginx serves on 127.0.0.1, and the real
# Kestrove.exe under Wine, in a Wine prefix of its own made fresh for the road.
#   release_road.sh BUILD_DIR SOURCE_DIR STEP
# Steps, in this order (each checks files, current.json, the registry and the log):
#   start           fresh prefix, 1.0.0 published, nginx started
#   setup-cancel    the setup's windows clicked through; Cancel while the package
#                   downloads (slowly, for this step) keeps what arrived
#   setup           a second setup from the same copy, through the choices page:
#                   resumes the download, installs, first start of the app
#   waiting-update  1.0.1 left by the app (exit 75), installed and started
#   crash           the app crashes; 1.0.2 is fetched by difference (its index and one
#                   record) and started next time
#   rollback        1.0.3 never comes up: marked bad, 1.0.2 started again
#   repair          release folders deleted by hand: 1.0.4 fetched and installed
#   setup-difference-cancel  1.0.5 published; a repair setup fetching it by difference
#                   is cancelled and keeps nothing of it
#   hand-over       1.0.6 carries a launcher of generation 5, which takes over
#   uninstall       everything removed
#   stop            nginx and the prefix's wineserver stopped
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
step=$3
. "$source/scripts/lib/serve-tree.sh"
. "$source/tests/server/checks.sh"
. "$source/tests/e2e/judged.sh"

bin=$build/bin
road=$build/server-road
root=$road/root
tree=$road/tree
log=$root/data/logs/launcher.log
answer=$tree/api/v1/updates/windows-x64/stable.json
use_wine_prefix "$road/wine" "$build"

# log_holds MODE MARK GROUP [-- GROUP]...: whether the log since mark MARK holds each
# group of messages in its order (others may stand between): among all its lines for
# MODE "together" (one group), or each group among the lines of one process for MODE
# "by-process" (the processes' lines may interleave: a setup logs its end while the
# launcher it started is already at work).
log_holds() {
  local mode=$1 from=$2
  shift 2
  since "$from" | python3 -c '
import re, sys
mode, words = sys.argv[1], sys.argv[2:]
lines = {}
for line in sys.stdin.read().split("\n"):
    m = re.match(r"^[^]]*\[(\d+)\] (.*)$", line)
    if m:
        lines.setdefault(m.group(1) if mode == "by-process" else "all", []).append(m.group(2))
groups, group = [], []
for word in words:
    if word == "--":
        groups.append(group)
        group = []
    else:
        group.append(word)
groups.append(group)
def holds(found, want):
    i = 0
    for line in found:
        if i < len(want) and line == want[i]:
            i += 1
    return i == len(want)
used = set()
for want in groups:
    owner = next((key for key, found in lines.items() if key not in used and holds(found, want)), None)
    if owner is None:
        sys.exit(1)
    used.add(owner)' "$mode" "$@"
}
# check_log MARK MESSAGE...: the messages appear in this order (others may stand between).
check_log() {
  local from=$1
  shift
  if log_holds together "$from" "$@"; then
    echo "ok:   log: $*"
  else
    echo "FAIL: log lacks, in this order: $*"
    log_messages "$from" | sed 's/^/      /'
    failures=$((failures + 1))
  fi
}
# check_log_by_process MARK GROUP [-- GROUP]...: each group of messages appears in this
# order in the lines of one process.
check_log_by_process() {
  local from=$1
  shift
  if log_holds by-process "$from" "$@"; then
    echo "ok:   log, by process: $*"
  else
    echo "FAIL: log lacks, each group in the lines of one process: $*"
    since "$from" | sed 's/^/      /'
    failures=$((failures + 1))
  fi
}
# wait_until SECONDS WHAT CONDITION: until the shell CONDITION holds; a step that waited
# SECONDS in vain fails, saying WHAT it waited for.
wait_until() {
  local i
  for i in $(seq 1 $(($1 * 10))); do
    eval "$3" && return 0
    sleep 0.1
  done
  echo "FAIL: waited $1 s in vain: $2"
  failures=$((failures + 1))
  return 1
}

# A value under the installed-apps entry; empty when the value or the key is missing.
registry_value() {
  judged_run "reg query $1" wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kestrove' /v "$1" \
    >"$road/reg.txt" 2>/dev/null </dev/null || true
  tr -d '\r' < "$road/reg.txt" | awk -v name="$1" '$1 == name { sub(/^ *[^ ]+ +REG_[A-Z_]+ +/, ""); print }'
}
# The shortcut files of the prefix's user (Wine may link the Desktop to $HOME).
shortcut() {
  local file
  for file in "$WINEPREFIX"/drive_c/users/*/"$1"/Kestrove.lnk; do
    if [ -e "$file" ]; then echo "$file"; fi
  done
}
start_menu_shortcut() { shortcut "AppData/Roaming/Microsoft/Windows/Start Menu/Programs"; }
desktop_shortcut() { shortcut Desktop; }
# The launcher's requests that nginx answered for a path, as "STATUS AGENT" lines.
served() {
  awk -v path="$1" '$7 == path { agent = $0; sub(/^[^"]*"[^"]*" [0-9]+ [0-9]+ "[^"]*" "/, "", agent);
                                 sub(/"$/, "", agent); print $9, agent }' "$road/nginx/access.log" |
    grep ' Kestrove' || true
}

# release VERSION SEQUENCE BEHAVIOUR... [-- PACK OPTIONS]: the stand-in app as the
# release's kestrove.exe, doing one behaviour line per start, packed and published.
release() {
  local version=$1 sequence=$2 folder=$road/releases/$1
  shift 2
  mkdir -p "$folder"
  cp "$bin/stand_in_app.exe" "$folder/kestrove.exe"
  cp "$source/launcher/res/kestrove.ico" "$folder/kestrove.ico"
  : > "$folder/stand-in.txt"
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    printf '%s\r\n' "$1" >> "$folder/stand-in.txt"
    shift
  done
  [ $# -gt 0 ] && shift
  publish_tool pack --version "$version" --channel stable --sequence "$sequence" \
    --key "$(windows_path "$source/keys/dev/main.key")" --name main --tree "$(windows_path "$tree")" "$@" \
    "$(windows_path "$folder")" > "$road/pack-$version.txt" 2>&1 || {
      echo "FAIL: pack $version:"; cat "$road/pack-$version.txt"; exit 1; }
  check "published $version, with its file index" \
    "$(printf 'stable: %s (sequence %s), kestrove-%s-full.zip matches\nkestrove-%s-files.json matches it entry by entry\nrollout: 100%% (not set)' \
      "$version" "$sequence" "$version" "$version")" \
    "$(publish_tool verify-tree --channel stable "$(windows_path "$tree")")"
}
# The Windows build of kestrove-publish, run under Wine like the launcher; its output
# goes through a file (a pipe may be held open by Wine's services).
publish_tool() {
  local code=0
  judged_run "kestrove-publish $1" wine "$bin/kestrove-publish.exe" "$@" >"$road/tool.out" 2>&1 </dev/null || code=$?
  tr -d '\r' < "$road/tool.out"
  return "$code"
}

# The installed launcher, run as a shortcut runs it (with --root); gives its exit code.
launcher() {
  local code=0
  # A launcher that waits longer has stopped at a message box: the step fails.
  judged_run launcher timeout -k 5 120 wine "$root/Kestrove.exe" --root "$(windows_path "$root")" \
    --server "$(cat "$road/server")" </dev/null >/dev/null 2>>"$judged/wine.txt" || code=$?
  echo "$code"
}
# throttle_packages RATE|off: nginx restarted with its package downloads held to RATE
# bytes a second (nginx's limit_rate), or at full speed again.
throttle_packages() {
  sed -i '/limit_rate/d' "$road/nginx.conf"
  if [ "$1" != off ]; then
    sed -i "s|^\( *\)default_type application/zip;|&\n\1limit_rate $1;|" "$road/nginx.conf"
  fi
  stop_nginx "$road/nginx"
  start_nginx "$road/nginx.conf" "$road/nginx"
}
# The setup, from the copy outside the root, with its windows shown; its process is $pid.
start_setup() {
  started_name=setup started_at=$(judged_now)
  wine "$road/setup/Kestrove.exe" --root "$(windows_path "$root")" --server "$(cat "$road/server")" \
    </dev/null >/dev/null 2>>"$judged/wine.txt" &
  pid=$!
  judged_started setup "$pid" "$started_at"
}
# find_window_of_height HEIGHT: find_window for the setup window of that height
# (the choices page is 318 high at 96 DPI, the progress window 184).
find_window_of_height() { find_window "$1"; }
partial_size() { stat -c %s "$root/packages/kestrove-1.0.0-full.zip.part" 2>/dev/null || echo 0; }
# The body sizes nginx sent for a path, one a line.
sent_sizes() { awk -v path="$1" '$7 == path { print $10 }' "$road/nginx/access.log"; }

# begin_step: this step's records (judged.sh): the launcher log and nginx's logs as they
# stand now, shown from here on with the programs' exit codes when the step fails.
begin_step() {
  judged_init "$road/steps/$step"
  mark step "$log"
  mark access "$road/nginx/access.log"
  mark errors "$road/nginx/error.log"
  judged_show_since "the launcher log since the step began (the old log too, where it was rotated)" step
  judged_show_since "nginx: the step's requests" access
  judged_show_since "nginx: the step's errors" errors
  judged_show_file "current.json now" "$root/current.json"
  judged_show_file "what Wine printed for the launcher and the setup" "$judged/wine.txt"
  trap judged_on_exit EXIT
}

# Leaves the channel's current release where the app or the launcher looks for it.
place_waiting() {  # VERSION FOLDER
  mkdir -p "$2"
  cp "$(package_path "$1")" "$2/"
  cp "$answer" "$2/stable.json"
}

[ "$step" = start ] || [ "$step" = stop ] || begin_step
case $step in
start)
  if [ -z "${DISPLAY:-}" ]; then
    echo "no display: start the test session first (scripts/wine/wine-session start $build)" >&2
    exit 1
  fi
  if [ -d "$road" ]; then "$0" "$1" "$2" stop >/dev/null 2>&1 || true; fi
  rm -rf "$road"
  mkdir -p "$road/releases" "$HOME" "$WINEPREFIX"
  chmod 755 "$road"
  begin_step
  # A fresh prefix with its own persistent wineserver; its services get the null
  # device, so they hold no pipe of ours (see scripts/wine/wine-session).
  start_wine_prefix "$build"
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1 </dev/null
  wine "$bin/keep_desktop.exe" >/dev/null 2>&1 </dev/null &
  release 1.0.0 1 "up-exit 0" "up-leave-update"
  port=$(free_port)
  publish_tool serve-config --port "$port" --out "$(windows_path "$road/nginx.conf")" "$(windows_path "$tree")"
  # The Windows tool writes the tree's Windows path, for nginx on Windows; this nginx
  # runs on Linux, where Wine's drive Z: is the root.
  sed -i 's|^\( *root "\)Z:/|\1/|' "$road/nginx.conf"
  start_nginx "$road/nginx.conf" "$road/nginx"
  echo "http://127.0.0.1:$port" > "$road/server"
  check "the release query answers" 200 \
    "$(curl -s -o /dev/null -w '%{http_code}' "$(cat "$road/server")/api/v1/updates/windows-x64/stable")"
  ;;

setup-cancel)
  . "$source/tests/e2e/gui_driver.sh" "$build"
  throttle_packages 64k
  mkdir -p "$road/setup"
  cp "$bin/Kestrove.exe" "$road/setup/Kestrove.exe"
  start_setup
  find_window_of_height 318
  shot road-choices-page
  click 100 145  # the desktop-shortcut row: off
  click 364 276  # Install (a click needs no keyboard focus; the page's keys have tests of their own)
  find_window_of_height 184
  wait_until 60 "32 KiB of the package arrived" '[ "$(partial_size)" -ge 32768 ]'
  shot road-progress-downloading
  click 368 142  # Cancel
  wait_exit 30
  check "setup exit code after Cancel" 0 "$code"
  kept=$(partial_size)
  full=$(stat -c %s "$(package_path 1.0.0)")
  check "what arrived is kept" yes "$([ "$kept" -gt 0 ] && [ "$kept" -lt "$full" ] && echo yes || echo no)"
  check "the kept bytes are the package's" yes \
    "$(cmp -s -n "$kept" "$root/packages/kestrove-1.0.0-full.zip.part" "$(package_path 1.0.0)" && echo yes || echo no)"
  echo "$kept" > "$road/kept"
  check "no release folder" "" "$(cd "$root" && ls -d app-* 2>/dev/null || true)"
  check "no installed-apps entry" "" "$(registry_value DisplayName)"
  check_log step \
    "setup choices: Choices { start_menu: true, desktop: false, start_with_windows: false, open_when_done: true }" \
    "setup cancelled while downloading; what arrived is kept" "end (0)"
  throttle_packages off
  ;;

setup)
  . "$source/tests/e2e/gui_driver.sh" "$build"
  mark from "$log"
  start_setup
  find_window_of_height 318
  click 100 145  # the desktop-shortcut row: off
  click 364 276  # Install
  wait_exit 60
  check "setup exit code" 0 "$code"
  wait_for_ends from 2  # the setup's and the launcher's that it started
  check "the installed launcher is the setup's copy" yes \
    "$(cmp -s "$road/setup/Kestrove.exe" "$root/Kestrove.exe" && echo yes || echo no)"
  check "the release folder" yes "$([ -f "$root/app-1.0.0/kestrove.exe" ] && echo yes || echo no)"
  check "the root's icon from the release" yes \
    "$(cmp -s "$source/launcher/res/kestrove.ico" "$root/Kestrove.ico" && echo yes || echo no)"
  check "current" '"1.0.0"' "$(state current)"
  check "good" '["1.0.0"]' "$(state good)"
  check "channel" '"stable"' "$(state channel)"
  check "sequence" '{"stable": 1}' "$(state sequence)"
  check "installed-apps entry: DisplayVersion" 1.0.0 "$(registry_value DisplayVersion)"
  check "installed-apps entry: InstallLocation" "$(windows_path "$root")" "$(registry_value InstallLocation)"
  check "Start-menu shortcut" yes "$([ -n "$(start_menu_shortcut)" ] && echo yes || echo no)"
  check "no desktop shortcut (its row was clicked off)" no "$([ -n "$(desktop_shortcut)" ] && echo yes || echo no)"
  check_log_by_process from \
    "setup choices: Choices { start_menu: true, desktop: false, start_with_windows: false, open_when_done: true }" \
    "installed 1.0.0 from stable" "registered in installed apps" "end (0)" -- \
    "starting 1.0.0" "1.0.0 is up: good" "1.0.0 ended with code 0" "end (0)"
  check "the release query, as the launcher asked it" "200 Kestrove-launcher/4" \
    "$(served /api/v1/updates/windows-x64/stable | tail -1)"
  package=/api/v1/updates/windows-x64/stable/1.0.0/kestrove-1.0.0-full.zip
  check "the package: cancelled, then the rest of it" "$(printf '200 Kestrove-launcher/4\n206 Kestrove-launcher/4')" \
    "$(served "$package")"
  check "the second setup fetched only what was missing" \
    "$(($(stat -c %s "$(package_path 1.0.0)") - $(cat "$road/kept")))" "$(sent_sizes "$package" | tail -1)"
  check "the partial file is used up" no "$([ -e "$root/packages/kestrove-1.0.0-full.zip.part" ] && echo yes || echo no)"
  ;;

waiting-update)
  release 1.0.1 2 "up-exit 0" "up-crash"
  place_waiting 1.0.1 "$root/pending"
  mark from "$log"
  check "launcher exit code" 0 "$(launcher)"
  check_log from "starting 1.0.0" "1.0.0 asked to restart for its update" "installed waiting update 1.0.1 (stable)" \
    "starting 1.0.1" "1.0.1 is up: good" "1.0.1 ended with code 0" "end (0)"
  check "current" '"1.0.1"' "$(state current)"
  check "previous" '"1.0.0"' "$(state previous)"
  check "sequence" '{"stable": 2}' "$(state sequence)"
  check "the waiting files are used up" "" "$(find "$root/pending" "$root/packages" -mindepth 1 -maxdepth 1 -printf '%f\n' | grep -E 'json|zip' || true)"
  check "installed-apps entry: DisplayVersion" 1.0.1 "$(registry_value DisplayVersion)"
  ;;

crash)
  release 1.0.2 3 "up-exit 0" "up-crash" "up-exit 0"
  mark from "$log"
  check "launcher exit code" 0 "$(launcher)"
  # Only stand-in.txt changed: its record alone is fetched, the rest copied from 1.0.1.
  check_log from "starting 1.0.1" "1.0.1 ended with code -1073741819 (crash note)" \
    "installed 1.0.2 after the error; the next start runs it" "end (0)"
  check "the success line's figures" yes \
    "$(log_messages from | grep -q '^1\.0\.2 fetched by difference: 1 of 3 files, 0\.0 of [0-9.]* MB$' && echo yes || echo no)"
  check "the index, fetched after the crash" "200 Kestrove-launcher/4" \
    "$(served /api/v1/updates/windows-x64/stable/1.0.2/kestrove-1.0.2-files.json)"
  check "the package: one range" "206 Kestrove-launcher/4" \
    "$(served /api/v1/updates/windows-x64/stable/1.0.2/kestrove-1.0.2-full.zip)"
  check "the release folder is the package's" yes \
    "$(cmp -s "$root/app-1.0.2/stand-in.txt" "$road/releases/1.0.2/stand-in.txt" &&
       cmp -s "$root/app-1.0.2/kestrove.exe" "$road/releases/1.0.2/kestrove.exe" && echo yes || echo no)"
  check "current" '"1.0.2"' "$(state current)"
  check "previous" '"1.0.1"' "$(state previous)"
  check "installed-apps entry: DisplayVersion" 1.0.2 "$(registry_value DisplayVersion)"
  mark from "$log"
  check "launcher exit code, next start" 0 "$(launcher)"
  check_log from "starting 1.0.2" "1.0.2 is up: good" "end (0)"
  check "good" '["1.0.0", "1.0.1", "1.0.2"]' "$(state good)"
  ;;

rollback)
  release 1.0.3 4 "exit 1"
  mark from "$log"
  check "launcher exit code (1.0.2 crashes, 1.0.3 fetched)" 0 "$(launcher)"
  check_log from "installed 1.0.3 after the error; the next start runs it"
  check "current before the next start" '"1.0.3"' "$(state current)"
  mark from "$log"
  check "launcher exit code, next start" 0 "$(launcher)"
  check_log from "starting 1.0.3" "1.0.3 did not start (ended with code 1), attempt 1" \
    "1.0.3 did not start (ended with code 1), attempt 2" "1.0.3 is bad; going back to 1.0.2" "starting 1.0.2" \
    "1.0.2 ended with code 0" "end (0)"
  check "current" '"1.0.2"' "$(state current)"
  check "bad" '["1.0.3"]' "$(state bad)"
  check "the bad release folder is removed" no "$([ -e "$root/app-1.0.3" ] && echo yes || echo no)"
  check "the app was told what it was rolled back from" "KS_ROLLED_BACK=1.0.3" \
    "$(grep '^KS_ROLLED_BACK=' "$root/stand-in-starts.txt" | tail -1 | tr -d '\r')"
  ;;

repair)
  release 1.0.4 5 "up-exit 0" -- --recall 1.0.3
  rm -rf "$root"/app-*
  mark from "$log"
  check "launcher exit code" 0 "$(launcher)"
  check_log from "no installed version: repairing" "installed 1.0.4 from stable" "starting 1.0.4" \
    "1.0.4 is up: good" "1.0.4 ended with code 0" "end (0)"
  check "current" '"1.0.4"' "$(state current)"
  check "the release folders" "app-1.0.4" "$(cd "$root" && ls -d app-* | tr '\n' ' ' | sed 's/ $//')"
  check "installed-apps entry: DisplayVersion" 1.0.4 "$(registry_value DisplayVersion)"
  ;;

setup-difference-cancel)
  # 1.0.5 adds 1 MB that does not compress; a repair setup over 1.0.4 fetches it by
  # difference, slowly, and is cancelled: nothing of the differential fetch stays.
  . "$source/tests/e2e/gui_driver.sh" "$build"
  head -c 1000000 /dev/urandom > "$road/noise.bin"
  mkdir -p "$road/releases/1.0.5/voice"
  cp "$road/noise.bin" "$road/releases/1.0.5/voice/noise.bin"
  release 1.0.5 6 "up-exit 0"
  throttle_packages 64k
  mark from "$log"
  start_setup
  find_window_of_height 318
  click 364 276  # Repair
  find_window_of_height 184
  ranges=$root/packages/kestrove-1.0.5-full.zip.ranges
  wait_until 60 "32 KiB of the ranges arrived" '[ "$(stat -c %s "$ranges" 2>/dev/null || echo 0)" -ge 32768 ]'
  shot road-progress-difference
  click 368 142  # Cancel
  wait_exit 30
  check "setup exit code after Cancel" 0 "$code"
  check "nothing of the differential fetch is kept" "" \
    "$(cd "$root" && ls -d app-1.0.5* packages/kestrove-1.0.5* 2>/dev/null || true)"
  check "current" '"1.0.4"' "$(state current)"
  check_log from "setup cancelled while downloading; what arrived is kept" "end (0)"
  check "the package was asked for a range" yes \
    "$(awk '$7 ~ /kestrove-1\.0\.5-full\.zip$/ { print $9 }' "$road/nginx/access.log" | grep -q 206 && echo yes || echo no)"
  throttle_packages off
  ;;

hand-over)
  # fake_launcher answers --generation from the file named after itself + ".answer";
  # started with anything else it writes its arguments to its name + ".ran".
  mkdir -p "$road/releases/1.0.6"
  cp "$bin/fake_launcher.exe" "$road/releases/1.0.6/launcher.exe"
  printf 'print=kestrove-launcher 5\r\n' > "$road/releases/1.0.6/launcher.exe.answer"
  release 1.0.6 7 "up-exit 0" -- --launcher-generation 5
  check "pack asked the packed launcher" yes \
    "$(grep -q 'launcher.exe answers generation 5' "$road/pack-1.0.6.txt" && echo yes || echo no)"
  place_waiting 1.0.6 "$root/packages"
  mark from "$log"
  check "launcher exit code" 0 "$(launcher)"
  check_log from "installed waiting update 1.0.6 (stable)" "a newer launcher is in place: handing over" "end (0)"
  check "the generation 5 launcher is in place" yes \
    "$(cmp -s "$bin/fake_launcher.exe" "$root/Kestrove.exe" && echo yes || echo no)"
  check "the old launcher is kept aside" yes \
    "$(cmp -s "$bin/Kestrove.exe" "$root/Kestrove.exe.old" && echo yes || echo no)"
  wait_until 60 "the new launcher wrote what it was started with" '[ -s "$root/Kestrove.exe.ran" ]'
  check "the new launcher was started with the root" "--root $(windows_path "$root")" \
    "$(tr -d '\r' < "$root/Kestrove.exe.ran" 2>/dev/null | head -2 | tr '\n' ' ' | sed 's/ $//')"
  check "current" '"1.0.6"' "$(state current)"
  ;;

uninstall)
  code=0
  judged_run "setup --uninstall" wine "$road/setup/Kestrove.exe" --uninstall --quiet --root "$(windows_path "$root")" \
    </dev/null >/dev/null 2>>"$judged/wine.txt" || code=$?
  check "uninstall exit code" 0 "$code"
  for _ in $(seq 1 100); do [ -e "$root" ] || break; sleep 0.2; done
  check "the root is gone" no "$([ -e "$root" ] && echo yes || echo no)"
  check "installed-apps entry" "" "$(registry_value DisplayName)"
  check "Start-menu shortcut" "" "$(start_menu_shortcut)"
  check "desktop shortcut" "" "$(desktop_shortcut)"
  check "the setup copy outside the root stays" yes "$([ -f "$road/setup/Kestrove.exe" ] && echo yes || echo no)"
  ;;

stop)
  stop_nginx "$road/nginx"
  if [ -d "$WINEPREFIX" ]; then wineserver -k >/dev/null 2>&1 || true; fi
  ;;

*)
  echo "unknown step $step" >&2
  exit 2
  ;;
esac

[ "$failures" -eq 0 ]
