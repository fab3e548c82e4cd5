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
