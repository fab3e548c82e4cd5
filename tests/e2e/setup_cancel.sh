#!/usr/bin/env bash
# The setup's first page cancelled, as a user would: nothing is left behind.
# Usage: setup_cancel.sh BUILD_DIR
source "$(dirname "$0")/gui_driver.sh" "$1"

mkdir -p "$work/download"
cp "$build/bin/Kestrove.exe" "$work/download/Kestrove.exe"
root=$work/apps/Kestrove

# setup ARGS...: the downloaded copy run as the setup of $root; no server is reached.
setup() {
  KESTROVE_BUILD_DIR=$build "$wine_run" "$work/download/Kestrove.exe" --root "$(windows_path "$root")" \
    --server http://127.0.0.1:1 \
    --no-register "$@" &
  pid=$!
  find_window
}

echo "Escape on the first page of a first install leaves no root"
setup
press Escape
wait_exit
expect_eq "$code" 0 "Escape: exit code"
[ ! -e "$work/apps" ] || fail "Escape left $(find "$work/apps")"

echo "The Cancel button does the same; --choose without --quiet still shows the page"
setup --choose ""
click 248 276
wait_exit
expect_eq "$code" 0 "Cancel: exit code"
[ ! -e "$work/apps" ] || fail "Cancel left $(find "$work/apps")"
