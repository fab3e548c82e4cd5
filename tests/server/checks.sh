# The checks of the server tests. Source it; each check prints one line, and the
# script ends with `[ "$failures" -eq 0 ]`.
failures=0

# use_wine_prefix DIR BUILD_DIR: the script's Windows programs run in a Wine prefix of
# its own under DIR, set up as scripts/wine-session sets up the build tree's, on the
# build tree's test display when one runs.
use_wine_prefix() {
  export WINEPREFIX=$1/prefix HOME=$1/home WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  if [ -f "$2/wine/display" ]; then export DISPLAY=$(cat "$2/wine/display"); fi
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
