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

# find_window: waits for the shown "Kestrove setup" window of $pid and reads its
# place: $window, $X, $Y, $WIDTH, $HEIGHT.
find_window() {
  window=
  for _ in $(seq 1 200); do
    window=$(xdotool search --all --onlyvisible --pid "$pid" --name '^Kestrove setup$' 2>/dev/null | head -n1) || true
    [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || fail "no window appeared"
  eval "$(xdotool getwindowgeometry --shell "$window")"
  # Let the first paint land.
  sleep 0.3
}

# click X Y: a left click at a point of the window's client area.
click() { xdotool mousemove "$((X + $1))" "$((Y + $2))" click 1; }

# press KEY: a key press with the pointer over the window (the display has no
# window manager: the window under the pointer gets the keys).
press() {
  xdotool mousemove "$((X + 4))" "$((Y + 4))"
  # Wine takes the keyboard for the window once it has seen the pointer enter.
  sleep 0.2
  xdotool key "$1"
}

# shot NAME: a picture of the window, as the screen shows it, in the artefacts.
shot() {
  sleep 0.3
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$artefacts/$1.png"
}

# pixel NAME X Y: the colour (RRGGBB, upper case) at a point of a picture taken with shot.
pixel() {
  convert "$artefacts/$1.png" -format "%[hex:p{$2,$3}]" info: | cut -c1-6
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
