#!/usr/bin/env bash
# The progress window, cancelled as a user would, in each phase.
# Usage: progress_window.sh BUILD_DIR
source "$(dirname "$0")/gui_driver.sh" "$1"

judged_show_file "the program's log" "$work/run/data/logs/launcher.log"
judged_show_file "the program's result" "$work/run/result"

# show PHASE [RECEIVED TOTAL]: opens the window with the progress record set so;
# the program logs into $work/run/data/logs and waits for $work/run/close.
show() {
  rm -rf "$work/run"
  mkdir -p "$work/run"
  start show_progress "$(windows_path "$work/run")" "$@"
  find_window
  [ "$WIDTH" = 440 ] && [ "$HEIGHT" = 184 ] || fail "the window is ${WIDTH}x${HEIGHT}; these clicks expect 96 DPI"
}
# close_and_read: asks the program to close the window; its result is in $result.
close_and_read() {
  touch "$work/run/close"
  wait_exit
  expect_eq "$code" 0 "exit code"
  result=$(cat "$work/run/result" 2>/dev/null || true)
  still_shown && fail "the window is still shown after it was closed"
  true
}
# log_count LINE: how many times the program logged LINE.
log_count() {
  local log=$work/run/data/logs/launcher.log
  if [ -f "$log" ]; then grep -c -F -- "] $1" "$log" || true; else echo 0; fi
}

# At 96 DPI the Cancel button is (320, 124) to (416, 160).
downloading_line="setup cancelled while downloading; what arrived is kept"

echo "Downloading: Cancel asks the download to stop, once; the close request closes the window"
show downloading 12582912 88080384
shot progress-window
xdotool mousemove $((X + 368)) $((Y + 142))
shot progress-window-cancel-hovered 323 142 2B2420
click 368 142
click 368 142
shot progress-window-cancelling 323 142 1F1A17  # no hover over the button once pressed
# How long the window stays on screen after the close request: the program
# notices the request file within 20 ms, the window its request at its next tick.
asked=$(date +%s%N)
touch "$work/run/close"
for _ in $(seq 1 1000); do still_shown || break; sleep 0.01; done
hidden_ms=$(( ($(date +%s%N) - asked) / 1000000 ))
still_shown && fail "the window was still shown ${hidden_ms} ms after the close request"
close_and_read
expect_eq "$(echo "$result" | head -n1)" "cancel_requested: true" "after Cancel"
expect_eq "$(log_count "$downloading_line")" 1 "cancel lines"
echo "the window left the screen ${hidden_ms} ms after the close request;" \
  "close_progress_window returned after $(echo "$result" | sed -n 's/close_ms: //p') ms" \
  "(Wine without a window manager waits up to 2 s for the window's withdrawal)"

echo "Downloading: Cancel has the focus, drawn once a key is used; Space presses it"
# The pointer away before the window appears: these pictures are of the focus alone.
xdotool mousemove 0 0
show downloading 12582912 88080384
shot progress-window-no-focus 323 142 1F1A17
expect_eq "$(pixel progress-window-no-focus 323 142)" 1F1A17 "Cancel before a key"
press Tab
xdotool mousemove 0 0
shot progress-window-focus 323 142 FF7A59
expect_eq "$(pixel progress-window-focus 323 142)" FF7A59 "the focus outline in Cancel"
press space
close_and_read
expect_eq "$(echo "$result" | head -n1)" "cancel_requested: true" "after Space"
expect_eq "$(log_count "$downloading_line")" 1 "cancel lines after Space"

echo "Downloading: Enter presses it too"
show downloading 12582912 88080384
press Return
close_and_read
expect_eq "$(echo "$result" | head -n1)" "cancel_requested: true" "after Enter"

echo "Installing: Escape and Cancel do nothing; the button is drawn disabled"
show installing
press Escape
press space
press Return
click 368 142
shot progress-window-installing
# What did not happen is judged: a window that the keys or the click closed would be
# gone by now.
sleep 0.3
still_shown || fail "the window went away while installing"
close_and_read
expect_eq "$(echo "$result" | head -n1)" "cancel_requested: false" "after Escape while installing"
expect_eq "$(log_count "$downloading_line")" 0 "cancel lines while installing"

echo "The pointer already over Cancel when the window appears, then away: the hover comes and goes"
# The window appears where the last one stood.
xdotool mousemove $((X + 368)) $((Y + 142))
show downloading 12582912 88080384
shot progress-window-hover-at-start 323 142 '!1F1A17'
hovered=$(pixel progress-window-hover-at-start 323 142)
[ "$hovered" != 1F1A17 ] || fail "no hover drawn with the pointer over Cancel as the window appeared"
for away in "$((X + 100)) $((Y + 60))" "0 0"; do
  xdotool mousemove $((X + 368)) $((Y + 142))
  shot progress-window-hover-back 323 142 '!1F1A17'
  [ "$(pixel progress-window-hover-back 323 142)" != 1F1A17 ] || fail "no hover drawn with the pointer back over Cancel"
  # shellcheck disable=SC2086
  xdotool mousemove $away
  shot progress-window-hover-left 323 142 1F1A17
  expect_eq "$(pixel progress-window-hover-left 323 142)" 1F1A17 "Cancel after the pointer left for ($away)"
done
close_and_read

echo "Connecting: Escape ends the whole program at once with exit code 0"
show connecting
shot progress-window-connecting
press Escape
wait_exit
expect_eq "$code" 0 "exit code after Escape while connecting"
[ -e "$work/run/result" ] && fail "the program went on after the cancel"
expect_eq "$(log_count "setup cancelled while connecting")" 1 "connecting cancel line"

echo "Connecting: a click on Cancel does the same"
show connecting
click 368 142
wait_exit
expect_eq "$code" 0 "exit code after Cancel while connecting"
[ -e "$work/run/result" ] && fail "the program went on after the cancel"

echo "pictures in $artefacts"
