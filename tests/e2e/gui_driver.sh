# Shared by the window scripts: show a window with a test program under Wine, find
# it on the test display, act on it with xdotool, take pictures. Sourced, with the
# build folder as $1.
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
wine_run=$source_dir/scripts/wine/wine-run
artefacts=$build/gui-artefacts
mkdir -p "$artefacts"
if [ -z "${DISPLAY:-}" ]; then
  [ -f "$build/wine/display" ] || { echo "no test display: run scripts/wine/wine-session start $build" >&2; exit 1; }
  DISPLAY=$(cat "$build/wine/display")
fi
export DISPLAY
work=$(mktemp -d "${TMPDIR:-/tmp}/kestrove-gui.XXXXXX")
. "$source_dir/tests/e2e/judged.sh"
# A script that keeps its own records (the release road) has begun them already.
[ -n "${judged:-}" ] || judged_init "$work/judged"
judged_cleanup='rm -rf "$work"'
trap judged_on_exit EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# The Windows name of a Linux path (Wine maps / to Z:).
windows_path() { echo "Z:${1//\//\\}"; }

# start NAME ARGS...: starts bin/NAME.exe in the background; its process is $pid.
start() {
  local name=$1; shift
  started_name=$name started_at=$(judged_now)
  "$wine_run" "$build/bin/$name.exe" "$@" &
  pid=$!
  judged_started "$name" "$pid" "$started_at"
}

# The setup windows' background (RRGGBB), which every frame they paint fills the
# window with first (the frame lands on the screen whole: see paint_buffered).
page_background=1F1A17

# find_window [HEIGHT]: waits for the shown "Kestrove setup" window of $pid (of that
# height, when given: the choices page is 318 high at 96 DPI, the progress window 184)
# and reads its place: $window, $X, $Y, $WIDTH, $HEIGHT; then for its first paint, the
# background in its lower left corner.
find_window() {
  local found geometry
  window=
  for _ in $(seq 1 200); do
    for found in $(xdotool search --all --onlyvisible --pid "$pid" --name '^Kestrove setup$' 2>/dev/null); do
      # One that closes meanwhile has no geometry.
      geometry=$(xdotool getwindowgeometry --shell "$found" 2>/dev/null) || continue
      eval "$geometry"
      if [ -z "${1:-}" ] || [ "$HEIGHT" = "$1" ]; then window=$found; break 2; fi
    done
    sleep 0.1
  done
  [ -n "$window" ] || fail "no ${1:+setup window $1 high}${1:-window} appeared"
  shows 8 $((HEIGHT - 8)) "$page_background" || fail "the window's first paint did not land on the screen"
}

# pointer_to X Y: moves the pointer to that point of the screen and waits until it is
# there (xdotool's --sync waits for a move: none is asked for where it is already).
pointer_to() {
  local at
  at=$(xdotool getmouselocation 2>/dev/null | sed -E 's/^x:([0-9]+) y:([0-9]+).*/\1 \2/')
  [ "$at" = "$1 $2" ] && return 0
  timeout 10 xdotool mousemove --sync "$1" "$2" || fail "the pointer did not get to ($1, $2)"
}

# click X Y: a left click at a point of the window's client area.
click() { xdotool mousemove "$((X + $1))" "$((Y + $2))" click 1; }

# press KEY: a key press with the pointer over the window (the display has no
# window manager: the window under the pointer gets the keys). Wine takes the
# keyboard for the window once it has seen the pointer enter: the pointer is there
# before the key is sent, and Wine reads the two in that order.
press() {
  pointer_to "$((X + 4))" "$((Y + 4))"
  xdotool key "$1"
}

# capture FILE: a picture of the window as the screen shows it now.
capture() { import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$1"; }
# colour_at FILE X Y: the colour (RRGGBB, upper case) at a point of a picture.
colour_at() { convert "$1" -format "%[hex:p{$2,$3}]" info: | cut -c1-6; }

# pixel NAME X Y: the colour at a point of a picture taken with shot.
pixel() { colour_at "$artefacts/$1.png" "$2" "$3"; }

# shows X Y COLOUR [NAME]: takes picture NAME (a scratch one unless named) again
# until the window's point (X, Y) shows COLOUR (!COLOUR: any other colour), for at
# most 5 s; false when it never did.
shows() {
  local file=$work/scratch.png seen
  [ -z "${4:-}" ] || file=$artefacts/$4.png
  for _ in $(seq 1 50); do
    capture "$file"
    seen=$(colour_at "$file" "$1" "$2")
    if [ "${3#!}" != "$3" ]; then [ "$seen" != "${3#!}" ] && return 0; else [ "$seen" = "$3" ] && return 0; fi
    sleep 0.1
  done
  return 1
}

# shot NAME [X Y COLOUR]: a picture of the window, as the screen shows it, in the
# artefacts. Given a point, the picture is of the window once the point shows COLOUR
# (as with shows; after 5 s in vain, of the window as it is, for the script to judge).
# Without one, of the window once two pictures in a row are the same.
shot() {
  local previous="" now
  if [ $# -ge 4 ]; then
    shows "$2" "$3" "$4" "$1" || true
    return 0
  fi
  for _ in $(seq 1 50); do
    capture "$artefacts/$1.png"
    now=$(identify -format '%#' "$artefacts/$1.png")
    [ "$now" = "$previous" ] && return 0
    previous=$now
    sleep 0.05
  done
}

# moved_to X Y: waits, for at most 5 s, until the window stands at (X, Y) on the screen,
# and reads its place again.
moved_to() {
  for _ in $(seq 1 50); do
    eval "$(xdotool getwindowgeometry --shell "$window")"
    [ "$X,$Y" = "$1,$2" ] && return 0
    sleep 0.1
  done
  return 1
}

# wait_exit [SECONDS]: waits for $pid to end; its exit code is $code. A script that
# starts a program by other means than start sets $started_name and $started_at and
# names it with judged_started.
wait_exit() {
  local limit=${1:-20}
  for _ in $(seq 1 $((limit * 10))); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  # One still running is named and ended with the script's report.
  kill -0 "$pid" 2>/dev/null && fail "the program did not end"
  code=0
  wait "$pid" || code=$?
  judged_waited "$pid"
  judged_code "${started_name:-the program}" "exit $code" "${started_at:-$(judged_now)}"
}

# still_shown: whether the window of $pid is still on the display.
still_shown() { xdotool search --all --onlyvisible --pid "$pid" --name '^Kestrove setup$' >/dev/null 2>&1; }

expect_eq() { [ "$1" = "$2" ] || fail "$3: expected [$2], got [$1]"; }
