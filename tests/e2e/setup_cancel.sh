#!/usr/bin/env bash
# The setup's first page cancelled, as a user would: nothing is left behind.
# Usage: setup_cancel.sh BUILD_DIR
source "$(dirname "$0")/gui_driver.sh" "$1"

mkdir -p "$work/download"
cp "$build/bin/Kestrove.exe" "$work/download/Kestrove.exe"
root=$work/apps/Kestrove
judged_show_file "the setup's log" "$root/data/logs/launcher.log"

# setup ARGS...: the downloaded copy run as the setup of $root; no server is reached.
setup() {
  started_name=setup started_at=$(judged_now)
  KESTROVE_BUILD_DIR=$build "$wine_run" "$work/download/Kestrove.exe" --root "$(windows_path "$root")" \
    --server http://127.0.0.1:1 \
    --no-register "$@" &
  pid=$!
  judged_started setup "$pid" "$started_at"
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

echo "The keyboard alone: Tab to the desktop row, Space, Enter; the setup logs those choices"
setup
press Tab
press space
press Return
# The setup goes on to a server that is not there; its error box is answered.
judged_run box_answerer "$wine_run" "$build/bin/box_answerer.exe" "Kestrove setup" ok "$(windows_path "$work/box")" 30000 \
  || fail "no error box after the page"
wait_exit
log=$root/data/logs/launcher.log
grep -q -F "setup choices: Choices { start_menu: true, desktop: false, start_with_windows: false, open_when_done: true }" \
  "$log" || fail "the log lacks the keyboard's choices: $(cat "$log" 2>/dev/null)"
