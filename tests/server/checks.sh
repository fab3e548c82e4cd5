# The checks of the server tests, and the helpers they share. Source it; each check
# prints one line, and the script ends with `[ "$failures" -eq 0 ]`.
failures=0

# use_wine_prefix DIR BUILD_DIR: the script's Windows programs run in a Wine prefix of
# its own under DIR, set up as scripts/wine/wine-session sets up the build tree's, on the
# build tree's test display when one runs.
use_wine_prefix() {
  export WINEPREFIX=$1/prefix HOME=$1/home WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  if [ -f "$2/wine/display" ]; then export DISPLAY=$(cat "$2/wine/display"); fi
}

# Starts the prefix of use_wine_prefix with a persistent wineserver of its own and
# makes it (wineboot -i). Under load a Wine start now and then ends at once with an
# error and not a word, before any program ran: such a failed wineboot is made once
# more, and the first one is written down in BUILD_DIR/wine/second-starts.txt, which
# scripts/test counts, as the tests' emulator does (scripts/wine/wine-test).
#   start_wine_prefix BUILD_DIR
start_wine_prefix() {
  wineserver -p >/dev/null 2>&1 </dev/null
  local rc=0
  wineboot -i >/dev/null 2>&1 </dev/null || rc=$?
  if [ "$rc" -ne 0 ]; then
    mkdir -p "$1/wine"
    echo "$(date -u +%FT%TZ) wineboot -i (prefix $WINEPREFIX) exit code $rc" >>"$1/wine/second-starts.txt"
    echo "wineboot -i ended with exit code $rc: made once more" >&2
    wineserver -k >/dev/null 2>&1 </dev/null || true
    wineserver -p >/dev/null 2>&1 </dev/null
    wineboot -i >/dev/null 2>&1 </dev/null
  fi
}

# A Linux path as the Windows programs under Wine name it (on drive Z:).
windows_path() { local p=${1//\//\\}; echo "Z:$p"; }
# The published package of VERSION on the stable channel of the script's $tree.
package_path() { echo "$tree/api/v1/updates/windows-x64/stable/$1/kestrove-$1-full.zip"; }
# The launcher log's messages (without time and process) since mark NAME (default
# log; see judged.sh: the log may have been rotated since).
log_messages() { since "${1:-log}" | sed 's/^[^]]*\] //'; }
# A field of the script's $root/current.json, as JSON text (null when missing).
state() {
  python3 -c 'import json, sys; print(json.dumps(json.load(open(sys.argv[1])).get(sys.argv[2])))' \
    "$root/current.json" "$1"
}

# check WHAT EXPECTED ACTUAL
check() {
  if [ "$2" == "$3" ]; then
    echo "ok:   $1"
  else
    echo "FAIL: $1: expected [$2], got [$3]"
    failures=$((failures + 1))
  fi
}

# Until COUNT processes have logged their end since mark NAME (a setup's and the launcher's
# it started, say) in the script's launcher log; a failure counted after 2 minutes.
#   wait_for_ends NAME COUNT
wait_for_ends() {
  for _ in $(seq 1 600); do
    [ "$(log_messages "$1" | grep -c '^end (')" -ge "$2" ] && return 0
    sleep 0.2
  done
  echo "FAIL: fewer than $2 ends in the log"
  failures=$((failures + 1))
}
# yes when a Kestrove shortcut is in the prefix's user folder FOLDER (e.g. Desktop), else no.
has_shortcut() {
  local file
  for file in "$WINEPREFIX"/drive_c/users/*/"$1"/Kestrove.lnk; do
    if [ -e "$file" ]; then echo yes; return; fi
  done
  echo no
}
# Every file under the script's $root but the log, with its SHA-256.
snapshot() { (cd "$root" && find . -path ./data/logs -prune -o -type f -print0 | sort -z | xargs -0 sha256sum); }
