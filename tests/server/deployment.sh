#!/usr/bin/env bash
# The machine's deployment at each user's sign-in, against nginx: the setup file in
# C:\Program Files\Kestrove Deployment\, run as the machine's Run key runs it
# (--deployment --server URL --channel stable --choose so), in a Wine prefix of its
# own made fresh for the script, so that the default root (%LOCALAPPDATA%\Kestrove) and
# the registry are the script's alone. Rounds:
#   first sign-in      a root set up quietly into the default place; the app comes up
#   next sign-in       the install is there: it ends at once, with no request to the server
#   the user's removal the installed launcher's --uninstall --quiet records it
#   after the removal  nothing set up, nothing asked of the server
#   the policy         DeploymentReinstall=1 (HKLM): set up again
#   the user's setup   the setup file run by the user (no --deployment) clears the record
#   a newer install    an older deployment copy leaves it as it is: files, current.json,
#                      its newer launcher never asked nor started
#   deployment.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
. "$source/tests/server/deployment_road.sh" deployment
check "no root before the first sign-in" no "$([ -e "$root" ] && echo yes || echo no)"

deployment_folder="$WINEPREFIX/drive_c/Program Files/Kestrove Deployment"
mkdir -p "$deployment_folder"
cp "$bin/Kestrove.exe" "$deployment_folder/Kestrove.exe"

# The deployment's command at a sign-in; gives its exit code. A box would hold it up
# until the timeout.
sign_in() {
  local code=0
  judged_run deployment timeout -k 5 120 wine 'C:\Program Files\Kestrove Deployment\Kestrove.exe' --deployment \
    --server "$server" --channel stable --choose so </dev/null >/dev/null 2>>"$work/wine.txt" || code=$?
  echo "$code"
}
requests() { wc -l < "$work/nginx/access.log"; }
# A value of the user's record key; empty when it is missing.
removal_record() {
  wine reg query 'HKCU\Software\Kestrove' /v RemovedByUser 2>/dev/null </dev/null | tr -d '\r' |
    awk '$1 == "RemovedByUser" { print $2, $3 }'
}
# Checks that a sign-in set the root up quietly and the app came up.
check_set_up() {
  check "the installed launcher is the deployment's copy" yes \
    "$(cmp -s "$deployment_folder/Kestrove.exe" "$root/Kestrove.exe" && echo yes || echo no)"
  check "current" '"1.0.0"' "$(state current)"
  check "channel" '"stable"' "$(state channel)"
  check "set up by the deployment" yes \
    "$(log_messages from | grep -qx 'deployment: setting up for this user' && echo yes || echo no)"
  check "the choices given" yes \
    "$(log_messages from | grep -qxF 'setup choices: Choices { start_menu: true, desktop: false, start_with_windows: false, open_when_done: true }' && echo yes || echo no)"
  check "the app came up" yes "$(log_messages from | grep -qx '1.0.0 is up: good' && echo yes || echo no)"
  check "the release query was asked" yes "$([ "$(requests)" -gt "$1" ] && echo yes || echo no)"
  check "Start-menu shortcut" yes "$(has_shortcut "AppData/Roaming/Microsoft/Windows/Start Menu/Programs")"
  check "no desktop shortcut" no "$(has_shortcut Desktop)"
}

echo "-- first sign-in"
mark from "$log"
before=$(requests)
check "exit code" 0 "$(sign_in)"
wait_for_ends from 2
check_set_up "$before"

echo "-- next sign-in"
cp "$root/current.json" "$work/current.before"
mark from "$log"
before=$(requests)
check "exit code" 0 "$(sign_in)"
check "no request to the server" "$before" "$(requests)"
check "one line in the log" "deployment: already installed" "$(log_messages from)"
check "current.json unchanged" yes "$(cmp -s "$root/current.json" "$work/current.before" && echo yes || echo no)"

echo "-- the user's removal"
code=0
judged_run uninstall timeout -k 5 120 wine "$local_app_data\\Kestrove\\Kestrove.exe" --uninstall --quiet \
  </dev/null >/dev/null 2>>"$work/wine.txt" || code=$?
check "uninstall exit code" 0 "$code"
for _ in $(seq 1 100); do [ -e "$root" ] || break; sleep 0.2; done
check "the root is gone" no "$([ -e "$root" ] && echo yes || echo no)"
check "the removal is recorded" "REG_DWORD 0x1" "$(removal_record)"
check "the Start-menu shortcut is gone with the rest" no \
  "$(has_shortcut "AppData/Roaming/Microsoft/Windows/Start Menu/Programs")"

echo "-- sign-in after the removal"
before=$(requests)
check "exit code" 0 "$(sign_in)"
check "nothing set up" no "$([ -e "$root" ] && echo yes || echo no)"
check "no request to the server" "$before" "$(requests)"
check "the record stays" "REG_DWORD 0x1" "$(removal_record)"

echo "-- the policy"
wine reg add 'HKLM\Software\Policies\Kestrove' /v DeploymentReinstall /t REG_DWORD /d 1 /f >/dev/null 2>&1 </dev/null
check "the policy is set" "REG_DWORD 0x1" \
  "$(wine reg query 'HKLM\Software\Policies\Kestrove' /v DeploymentReinstall 2>/dev/null </dev/null | tr -d '\r' |
     awk '$1 == "DeploymentReinstall" { print $2, $3 }')"
mark from "$log"
before=$(requests)
check "exit code" 0 "$(sign_in)"
wait_for_ends from 2
check_set_up "$before"
check "the policy is named in the log" yes \
  "$(log_messages from | grep -qxF 'deployment reinstall on (policy HKLM\Software\Policies\Kestrove\DeploymentReinstall)' && echo yes || echo no)"
check "the deployment's setup leaves the user's record" "REG_DWORD 0x1" "$(removal_record)"
wine reg delete 'HKLM\Software\Policies\Kestrove' /f >/dev/null 2>&1 </dev/null

echo "-- the user's setup"
code=0
judged_run "the user's setup" timeout -k 5 120 wine 'C:\Program Files\Kestrove Deployment\Kestrove.exe' --quiet \
  --choose s --server "$server" </dev/null >/dev/null 2>>"$work/wine.txt" || code=$?
check "setup exit code" 0 "$code"
check "the record is cleared" "" "$(removal_record)"

echo "-- a newer install"
# The user's install has moved on: a release newer than the server's and a launcher of
# a later generation, which answers --generation and writes down any other start.
rm -rf "$root"
mkdir -p "$root/app-2.0.0"
cp "$work/releases/1.0.0/"* "$root/app-2.0.0/"
cp "$source/launcher/res/kestrove.ico" "$root/Kestrove.ico"
printf '{"product": "Kestrove", "folder": "install root"}\n' > "$root/kestrove-root.json"
printf '{"current": "2.0.0", "good": ["2.0.0"], "channel": "stable", "sequence": {"stable": 9}}' > "$root/current.json"
cp "$bin/fake_launcher.exe" "$root/Kestrove.exe"
printf 'print=kestrove-launcher 5\r\n' > "$root/Kestrove.exe.answer"
snapshot > "$work/newer.before"
check "the newer install is in place" yes "$(grep -q ' ./app-2.0.0/kestrove.exe$' "$work/newer.before" && echo yes || echo no)"
mark from "$log"
before=$(requests)
check "exit code" 0 "$(sign_in)"
check "no request to the server" "$before" "$(requests)"
check "one line in the log" "deployment: already installed" "$(log_messages from)"
snapshot > "$work/newer.after"
check "its files and current.json unchanged" yes "$(cmp -s "$work/newer.before" "$work/newer.after" && echo yes || echo no)"
check "its launcher was not started" no "$([ -e "$root/Kestrove.exe.ran" ] && echo yes || echo no)"

[ "$failures" -eq 0 ]
