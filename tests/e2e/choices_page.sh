#!/usr/bin/env bash
# The choices page, clicked and typed on as a user would.
# Usage: choices_page.sh BUILD_DIR
source "$(dirname "$0")/gui_driver.sh" "$1"

usual="Choices { start_menu: true, desktop: true, start_with_windows: false, open_when_done: true }"

judged_show_file "the page's last answer" "$work/answer"

# show [repair]: shows the page; its answer goes to $work/answer.
show() {
  rm -f "$work/answer"
  start show_choices "$(windows_path "$work/answer")" "$@"
  find_window
  [ "$WIDTH" = 440 ] && [ "$HEIGHT" = 318 ] || fail "the page is ${WIDTH}x${HEIGHT}; these clicks expect 96 DPI"
}
# expect_answer TEXT WHAT: the page has ended with exit code 0 and answered TEXT.
expect_answer() {
  wait_exit
  expect_eq "$code" 0 "$2: exit code"
  expect_eq "$(cat "$work/answer" 2>/dev/null)" "$1" "$2"
}

# Colours of the page (RRGGBB).
background=$page_background hover=2B2420 accent=FF7A59

# At 96 DPI: rows from y 94, 128, 162, 196 (34 high) between x 24 and 416; boxes
# at x 30 to 48; the primary button (312, 258) to (416, 294), Cancel (196, 258)
# to (300, 294).

echo "Enter right away accepts the usual choices"
show
shot choices-page
press Return
expect_answer "$usual" "Enter"

echo "Escape, Cancel and the system's close cancel"
show
press Escape
expect_answer "cancelled" "Escape"
show
xdotool mousemove $((X + 248)) $((Y + 276))
shot choices-page-cancel-hovered 248 266 "$hover"
click 248 276
expect_answer "cancelled" "Cancel button"
show
press alt+F4
expect_answer "cancelled" "close"

echo "Rows toggle by label, box or empty end; margins, gaps and releases elsewhere do nothing"
show
click 100 145     # row 1, its label
click 39 179      # row 2, its box
click 410 229     # row 3, the empty right end of its last line
click 20 111      # the left margin beside row 0
click 200 93      # just above the rows
click 306 276     # between the two buttons
# Pressed in row 0, released in the margin: nothing.
xdotool mousemove $((X + 200)) $((Y + 111)) mousedown 1 mousemove $((X + 10)) $((Y + 111)) mouseup 1
xdotool mousemove $((X + 200)) $((Y + 150))
shot choices-page-toggled 39 213 "$background"  # row 3's box, clicked off
click 364 276     # Install
expect_answer \
  "Choices { start_menu: true, desktop: false, start_with_windows: true, open_when_done: false }" "toggled rows"

echo "Dragging from anywhere but an element moves the page"
show
x0=$X; y0=$Y
xdotool mousemove $((X + 200)) $((Y + 12)) mousedown 1 mousemove $((x0 + 230)) $((y0 + 30))
# Each move waited for until the page stands there (the place is judged after the release).
moved_to $((x0 + 30)) $((y0 + 18)) || true
xdotool mousemove $((x0 + 260)) $((y0 + 52))
moved_to $((x0 + 60)) $((y0 + 40)) || true
xdotool mouseup 1
eval "$(xdotool getwindowgeometry --shell "$window")"
expect_eq "$X,$Y" "$((x0 + 60)),$((y0 + 40))" "moved page"
press Return
expect_answer "$usual" "Enter after the drag"

echo "The keyboard: the focus starts on the first row and is drawn once a key is used"
show
shot choices-page-no-focus 27 111 "$background"
expect_eq "$(pixel choices-page-no-focus 27 111)" "$background" "row 0 before a key"
press Tab         # onto the desktop row
shot choices-page-focus 27 145 "$accent"
expect_eq "$(pixel choices-page-focus 27 145)" "$accent" "the focus outline in the desktop row"
expect_eq "$(pixel choices-page-focus 27 111)" "$background" "row 0 after Tab"
press space
press Return
expect_answer \
  "Choices { start_menu: true, desktop: false, start_with_windows: false, open_when_done: true }" "Tab, Space, Enter"

echo "Shift+Tab onto Install, again onto Cancel (drawn left of it), then Enter cancels; Down and Space tick a lower row"
show
press shift+Tab
press shift+Tab
shot choices-page-focus-cancel 199 276 "$accent"
expect_eq "$(pixel choices-page-focus-cancel 199 276)" "$accent" "the focus outline in Cancel"
press Return
expect_answer "cancelled" "Enter on Cancel"
show
press Down
press Down
press space       # start with Windows
press Return
expect_answer \
  "Choices { start_menu: true, desktop: true, start_with_windows: true, open_when_done: true }" "Down, Down, Space"

echo "The hover highlight clears when the pointer leaves a row: off the page, or onto its caption area"
show
xdotool mousemove $((X + 200)) $((Y + 145))
shot choices-page-hover 406 145 "$hover"
expect_eq "$(pixel choices-page-hover 406 145)" "$hover" "hovered row"
xdotool mousemove $((X + 200)) $((Y + 12))      # the title: caption, not an element
shot choices-page-hover-caption 406 145 "$background"
expect_eq "$(pixel choices-page-hover-caption 406 145)" "$background" "row after the pointer went to the title"
xdotool mousemove $((X + 200)) $((Y + 145))
shows 406 145 "$hover" || fail "no hover with the pointer back on the row"
xdotool mousemove $((X + WIDTH + 40)) $((Y + HEIGHT + 40))  # off the page
shot choices-page-hover-left 406 145 "$background"
expect_eq "$(pixel choices-page-hover-left 406 145)" "$background" "row after the pointer left the page"
press Escape
expect_answer "cancelled" "Escape after hovering"

echo "Repair mode starts from the usual choices too"
show repair
shot choices-page-repair
click 364 276     # Repair
expect_answer "$usual" "repair"

echo "pictures in $artefacts"
