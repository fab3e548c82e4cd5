# The checks of the server tests. Source it; each check prints one line, and the
# script ends with `[ "$failures" -eq 0 ]`.
failures=0

# check WHAT EXPECTED ACTUAL
check() {
  if [ "$2" == "$3" ]; then
    echo "ok:   $1"
  else
    echo "FAIL: $1: expected [$2], got [$3]"
    failures=$((failures + 1))
  fi
}
