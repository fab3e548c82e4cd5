#!/usr/bin/env bash
# The machine-wide deployment from its MSI to each user's sign-in, against nginx, in a
# Wine prefix of its own made fresh for the script: the native kestrove-publish makes
# the deployment MSI around the build's Kestrove.exe, Wine's msiexec installs it with
# the server, channel and choices as properties, and each sign-in runs the machine's
# Run value "Kestrove Deployment" as Windows runs it (run_value: the registry's data
# given whole to CreateProcessW), never a command typed here. Rounds:
#   the install        the setup file in Program Files; the Run value that the
#                      properties give
#   first sign-in      a root set up quietly into the default place; the app comes up
#   next sign-in       it ends at once, with no request to the server
#   the user's removal the installed launcher's --uninstall --quiet; a sign-in after it
#                      sets nothing up and asks the server nothing
#   the policy         DeploymentReinstall=1 (HKLM): a sign-in sets it up again
#   msiexec /x         the setup file, its folder and the Run value go; the user's
#                      install stays, files and entry, and its launcher starts the app
#   machine_deployment.sh BUILD_DIR SOURCE_DIR PUBLISH_TOOL
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
tool=$3
if [ ! -x "$tool" ]; then
  echo "the native kestrove-publish ($tool) is not built: cmake --build --preset native first"
  exit 77
fi

. "$source/tests/server/deployment_road.sh" machine-deployment

# The MSI's own defaults are another channel and no server: the install's properties
# must be what reaches the sign-in.
msi=$work/kestrove-deployment.msi
judged_run "kestrove-publish msi" "$tool" msi --setup-file "$bin/Kestrove.exe" --version 1.0.0 --out "$msi" \
  --channel beta --choose d >"$work/msi.txt" 2>&1
msiexec() { judged_run "msiexec $1" timeout -k 5 120 wine msiexec "$@" </dev/null >>"$work/wine.txt" 2>&1; }

folder="$WINEPREFIX/drive_c/Program Files/Kestrove Deployment"
run_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
user_entry='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kestrove'
# The Run value's data, as the registry holds it (empty when there is none).
run_value() {
  wine reg query "$run_key" /v "Kestrove Deployment" /reg:64 2>/dev/null </dev/null | tr -d '\r' |
    sed -n 's/^ *Kestrove Deployment *REG_SZ *//p' || true
}
requests() { wc -l < "$work/nginx/access.log"; }
removal_record() {
  wine reg query 'HKCU\Software\Kestrove' /v RemovedByUser 2>/dev/null </dev/null | tr -d '\r' |
    awk '$1 == "RemovedByUser" { print $2, $3 }'
}
# A sign-in: the Run value run as Windows runs it; checks that what ran is the
# registry's value read back before it, then that it ended with exit code 0.
sign_in() {
  local code=0 value
  value=$(run_value)
  judged_run "sign-in" timeout -k 5 120 wine "$bin/run_value.exe" "Kestrove Deployment" </dev/null \
    >"$work/ran.txt" 2>>"$work/wine.txt" || code=$?
  check "$1: what ran is the Run value" "$value" "$(head -n 1 "$work/ran.txt" | tr -d '\r')"
  check "$1: exit code" 0 "$code"
}
check_set_up() {
  check "the installed launcher is the deployment's copy" yes \
    "$(cmp -s "$folder/Kestrove.exe" "$root/Kestrove.exe" && echo yes || echo no)"
  check "current" '"1.0.0"' "$(state current)"
  check "the channel of the install's property" '"stable"' "$(state channel)"
  check "set up by the deployment" yes \
    "$(log_messages from | grep -qx 'deployment: setting up for this user' && echo yes || echo no)"
  check "the choices of the install's property" yes \
    "$(log_messages from | grep -qxF 'setup choices: Choices { start_menu: true, desktop: false, start_with_windows: false, open_when_done: true }' && echo yes || echo no)"
  check "the app came up" yes "$(log_messages from | grep -qx '1.0.0 is up: good' && echo yes || echo no)"
  check "the server of the install's property was asked" yes "$([ "$(requests)" -gt "$1" ] && echo yes || echo no)"
  check "Start-menu shortcut" yes "$(has_shortcut "AppData/Roaming/Microsoft/Windows/Start Menu/Programs")"
  check "no desktop shortcut" no "$(has_shortcut Desktop)"
}

echo "-- the install"
check "no root before" no "$([ -e "$root" ] && echo yes || echo no)"
check "no Run value before" "" "$(run_value)"
code=0
msiexec /i "$(windows_path "$msi")" /qn "SERVER=$server" CHANNEL=stable CHOICES=so || code=$?
check "msiexec /i exit code" 0 "$code"
check "the setup file is the build's Kestrove.exe" yes \
  "$(cmp -s "$folder/Kestrove.exe" "$bin/Kestrove.exe" && echo yes || echo no)"
check "the Run value" \
  "\"C:\\Program Files\\Kestrove Deployment\\Kestrove.exe\" --deployment --server \"$server\" --channel \"stable\" --choose \"so\"" \
  "$(run_value)"

echo "-- first sign-in"
mark from "$log"
before=$(requests)
sign_in "first sign-in"
wait_for_ends from 2
check_set_up "$before"

echo "-- next sign-in"
cp "$root/current.json" "$work/current.before"
mark from "$log"
before=$(requests)
sign_in "next sign-in"
check "one line in the log" "deployment: already installed" "$(log_messages from)"
check "no request to the server" "$before" "$(requests)"
check "current.json unchanged" yes "$(cmp -s "$root/current.json" "$work/current.before" && echo yes || echo no)"

echo "-- the user's removal"
code=0
judged_run uninstall timeout -k 5 120 wine "$local_app_data\\Kestrove\\Kestrove.exe" --uninstall --quiet \
  </dev/null >/dev/null 2>>"$work/wine.txt" || code=$?
check "uninstall exit code" 0 "$code"
for _ in $(seq 1 100); do [ -e "$root" ] || break; sleep 0.2; done
check "the root is gone" no "$([ -e "$root" ] && echo yes || echo no)"
check "the removal is recorded" "REG_DWORD 0x1" "$(removal_record)"
before=$(requests)
sign_in "a sign-in after it"
check "a sign-in after it: nothing set up" no "$([ -e "$root" ] && echo yes || echo no)"
check "a sign-in after it: no request to the server" "$before" "$(requests)"

echo "-- the policy"
wine reg add 'HKLM\Software\Policies\Kestrove' /v DeploymentReinstall /t REG_DWORD /d 1 /f >/dev/null 2>&1 </dev/null
check "the policy is set" "REG_DWORD 0x1" \
  "$(wine reg query 'HKLM\Software\Policies\Kestrove' /v DeploymentReinstall 2>/dev/null </dev/null | tr -d '\r' |
     awk '$1 == "DeploymentReinstall" { print $2, $3 }')"
mark from "$log"
before=$(requests)
sign_in "a sign-in with the policy"
wait_for_ends from 2
check_set_up "$before"
wine reg delete 'HKLM\Software\Policies\Kestrove' /f >/dev/null 2>&1 </dev/null

echo "-- msiexec /x"
snapshot > "$work/user.before"
check "the user's install is there" yes "$(grep -q ' ./app-1.0.0/kestrove.exe$' "$work/user.before" && echo yes || echo no)"
check "the user's entry is there" yes \
  "$(wine reg query "$user_entry" /v InstallLocation 2>/dev/null </dev/null | grep -q REG_SZ && echo yes || echo no)"
code=0
msiexec /x "$(windows_path "$msi")" /qn || code=$?
check "msiexec /x exit code" 0 "$code"
check "no setup file, no folder" no "$([ -e "$folder" ] && echo yes || echo no)"
check "no Run value" "" "$(run_value)"
snapshot > "$work/user.after"
check "the user's files unchanged" yes "$(cmp -s "$work/user.before" "$work/user.after" && echo yes || echo no)"
check "the user's entry stays" yes \
  "$(wine reg query "$user_entry" /v InstallLocation 2>/dev/null </dev/null | grep -q REG_SZ && echo yes || echo no)"
mark from "$log"
code=0
judged_run "the user's launcher" timeout -k 5 120 wine "$local_app_data\\Kestrove\\Kestrove.exe" \
  </dev/null >/dev/null 2>>"$work/wine.txt" || code=$?
check "the user's launcher: exit code" 0 "$code"
wait_for_ends from 1
check "the user's launcher starts the app" yes "$(log_messages from | grep -qx 'starting 1.0.0' && echo yes || echo no)"
check "the app ran to its end" yes "$(log_messages from | grep -qx '1.0.0 ended with code 0' && echo yes || echo no)"

[ "$failures" -eq 0 ]
