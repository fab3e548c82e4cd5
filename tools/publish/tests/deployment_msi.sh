#!/usr/bin/env bash
# deployment_msi.sh BUILD_DIR SOURCE_DIR PUBLISH_TOOL: the machine-wide deployment MSIs
# that the native kestrove-publish (PUBLISH_TOOL: wixl builds them on Linux) makes,
# installed with Wine's msiexec in the build tree's prefix. An install puts the setup
# file in Program Files and the Run value in HKLM; properties on msiexec's command line
# change the Run value; a newer MSI replaces the older (one installed-apps entry, the
# newer file); an older one does not install over a newer; msiexec /x removes the file,
# the folder and the Run value and leaves a user's own install alone.
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$2
tool=$3
source "$source_dir/tests/server/checks.sh"
if [ ! -x "$tool" ]; then
  echo "the native kestrove-publish ($tool) is not built: cmake --build --preset native first"
  exit 77
fi
work=$(mktemp -d /tmp/kestrove-deployment-msi.XXXXXX)
export KESTROVE_BUILD_DIR=$build
prefix=$build/wine/prefix
wine_run() { "$source_dir/scripts/wine/wine-run" "$@" </dev/null; }
msiexec() { wine_run msiexec "$@" >>"$work/msiexec.txt" 2>&1; }

folder="$prefix/drive_c/Program Files/Kestrove Deployment"
run_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
user_entry='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kestrove'
# The Run value's data (empty when there is none).
run_value() {
  wine_run reg query "$run_key" /v "Kestrove Deployment" /reg:64 2>/dev/null | tr -d '\r' |
    sed -n 's/^ *Kestrove Deployment *REG_SZ *//p' || true
}
# The installed-apps entries of the machine (64-bit view) named "Kestrove (machine-wide deployment)".
deployment_entries() {
  local key
  for key in $(wine_run reg query "$uninstall_key" /reg:64 2>/dev/null | tr -d '\r' | grep -o '{[0-9A-F-]*}$' || true); do
    if wine_run reg query "$uninstall_key\\$key" /v DisplayName /reg:64 2>/dev/null | tr -d '\r' |
      grep -q 'REG_SZ *Kestrove (machine-wide deployment)$'; then
      echo "$key"
    fi
  done
}
# The ProductCode that the tool printed for the MSI it wrote.
product_code() { sed -n 's/^ProductCode: //p' "$1"; }

# What the test adds to a user's own install, removed again at the end (a key or folder
# only when the test made it).
user_root="$prefix/drive_c/users/$(id -un)/AppData/Local/Kestrove"
user_file="$user_root/deployment-msi-test.txt"
user_value=DeploymentMsiTest
made_user_key=no
made_user_root=no
cleanup() {
  for msi in "$work"/*.msi; do [ -f "$msi" ] && msiexec /x "$(windows_path "$msi")" /qn || true; done
  if [ "$made_user_key" = yes ]; then
    wine_run reg delete "$user_entry" /f >/dev/null 2>&1 || true
  else
    wine_run reg delete "$user_entry" /v "$user_value" /f >/dev/null 2>&1 || true
  fi
  rm -f "$user_file"
  [ "$made_user_root" = yes ] && rmdir "$user_root" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Two setup files that differ, so that the upgrade shows which one is in place.
cp "$build/bin/stand_in_app.exe" "$work/setup-1.exe"
cp "$build/bin/idle_app.exe" "$work/setup-2.exe"
check "the two setup files differ" differ "$(cmp -s "$work/setup-1.exe" "$work/setup-2.exe" || echo differ)"
"$tool" msi --setup-file "$work/setup-1.exe" --version 1.0.0 --out "$work/old.msi" \
  --server 'https://updates.example.com/kestrove?a=1&b=2' --channel stable --choose sd >"$work/old.txt"
"$tool" msi --setup-file "$work/setup-2.exe" --version 1.1.0 --out "$work/new.msi" --channel beta >"$work/new.txt"
old_code=$(product_code "$work/old.txt")
new_code=$(product_code "$work/new.txt")
check "the two MSIs have their own ProductCodes" differ "$([ -n "$old_code" ] && [ "$old_code" != "$new_code" ] && echo differ)"

# Nothing of the deployment is there before the first install.
check "no Run value before" "" "$(run_value)"
check "no deployment folder before" no "$([ -e "$folder" ] && echo yes || echo no)"
check "no deployment entry before" "" "$(deployment_entries)"

setup='"C:\Program Files\Kestrove Deployment\Kestrove.exe" --deployment'
# PROPERTIES (words for msiexec, none for "") | the Run value they give.
cases=(
  "|$setup --server \"https://updates.example.com/kestrove?a=1&b=2\" --channel \"stable\" --choose \"sd\""
  "CHANNEL=beta CHOICES=dw|$setup --server \"https://updates.example.com/kestrove?a=1&b=2\" --channel \"beta\" --choose \"dw\""
  "CHOICES=- SERVER=|$setup --channel \"stable\" --choose \"-\""
  "SERVER=http://127.0.0.1:8080 CHANNEL=|$setup --server \"http://127.0.0.1:8080\" --choose \"sd\""
)
for one in "${cases[@]}"; do
  properties=${one%%|*}
  expected=${one#*|}
  code=0
  # shellcheck disable=SC2086
  msiexec /i "$(windows_path "$work/old.msi")" /qn $properties || code=$?
  check "install [$properties]: exit code" 0 "$code"
  check "install [$properties]: the setup file is in Program Files" same \
    "$(cmp -s "$folder/Kestrove.exe" "$work/setup-1.exe" && echo same)"
  check "install [$properties]: the Run value" "$expected" "$(run_value)"
  check "install [$properties]: one entry, the MSI's" "$old_code" "$(deployment_entries)"
  code=0
  msiexec /x "$(windows_path "$work/old.msi")" /qn || code=$?
  check "uninstall after [$properties]: exit code" 0 "$code"
  check "uninstall after [$properties]: no Run value" "" "$(run_value)"
  check "uninstall after [$properties]: no folder" no "$([ -e "$folder" ] && echo yes || echo no)"
  check "uninstall after [$properties]: no entry" "" "$(deployment_entries)"
done

# A user's own install (its entry in HKCU and a file in its folder) beside the deployment.
user_value_there() {
  wine_run reg query "$user_entry" /v "$user_value" 2>/dev/null | grep -q "REG_SZ *own entry" && echo yes || echo no
}
[ -d "$user_root" ] || made_user_root=yes
wine_run reg query "$user_entry" >/dev/null 2>&1 || made_user_key=yes
mkdir -p "$user_root"
printf 'own install' >"$user_file"
wine_run reg add "$user_entry" /v "$user_value" /t REG_SZ /d "own entry" /f >/dev/null 2>&1
check "the user's own entry is there" yes "$(user_value_there)"

# An older MSI does not go over a newer one.
code=0
msiexec /i "$(windows_path "$work/new.msi")" /qn || code=$?
check "1.1.0 installed" "0 $new_code" "$code $(deployment_entries)"
code=0
msiexec /i "$(windows_path "$work/old.msi")" /qn || code=$?
check "1.0.0 over 1.1.0: refused" refused "$([ "$code" -ne 0 ] && echo refused || echo "installed ($code)")"
check "1.0.0 over 1.1.0: still only 1.1.0's entry" "$new_code" "$(deployment_entries)"
check "1.0.0 over 1.1.0: still 1.1.0's file" same "$(cmp -s "$folder/Kestrove.exe" "$work/setup-2.exe" && echo same)"
code=0
msiexec /x "$(windows_path "$work/new.msi")" /qn || code=$?
check "uninstall 1.1.0 before the upgrade: exit code, entries" "0 " "$code $(deployment_entries)"

# A newer MSI replaces the older one: one entry, the newer file and Run value.
code=0
msiexec /i "$(windows_path "$work/old.msi")" /qn || code=$?
check "1.0.0 installed" "0 $old_code" "$code $(deployment_entries)"
code=0
msiexec /i "$(windows_path "$work/new.msi")" /qn || code=$?
check "upgrade to 1.1.0: exit code" 0 "$code"
check "upgrade to 1.1.0: only its entry" "$new_code" "$(deployment_entries)"
check "upgrade to 1.1.0: its setup file" same "$(cmp -s "$folder/Kestrove.exe" "$work/setup-2.exe" && echo same)"
check "upgrade to 1.1.0: its Run value" "$setup --channel \"beta\"" "$(run_value)"

# The uninstall removes the deployment and nothing of the user's.
code=0
msiexec /x "$(windows_path "$work/new.msi")" /qn || code=$?
check "uninstall 1.1.0: exit code" 0 "$code"
check "uninstall 1.1.0: no Run value" "" "$(run_value)"
check "uninstall 1.1.0: no folder" no "$([ -e "$folder" ] && echo yes || echo no)"
check "uninstall 1.1.0: no entry" "" "$(deployment_entries)"
check "uninstall 1.1.0: the user's own install stays" "own install" "$(cat "$user_file")"
check "uninstall 1.1.0: the user's own entry stays" yes "$(user_value_there)"

[ "$failures" -eq 0 ] || { echo "msiexec said:"; cat "$work/msiexec.txt"; }
[ "$failures" -eq 0 ]
