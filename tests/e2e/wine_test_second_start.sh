#!/usr/bin/env bash
# When the test emulator (scripts/wine/wine-test) starts a program a second time, and
# that each second start is written down in <build>/wine/second-starts.txt. The emulator
# is copied beside a stand-in for wine-run that does what each case asks of its starts.
#   wine_test_second_start.sh SOURCE_DIR
set -euo pipefail
. "$(dirname "$0")/../server/checks.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/kestrove-wine-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tools" "$work/build/bin"
cp "$1/scripts/wine/wine-test" "$work/tools/wine-test"
# The stand-in: start N (counted in starts.txt) does what line N of plan.txt says,
# "CODE [MS [TEXT]]": after MS milliseconds, writes TEXT to standard error, ends with
# CODE. It forks nothing before it ends (but to sleep), so that it ends within the
# emulator's 50 ms on a busy machine too.
cat >"$work/tools/wine-run" <<'RUN'
#!/usr/bin/env bash
done_starts=()
[ -f "$PLAN_DIR/starts.txt" ] && mapfile -t done_starts <"$PLAN_DIR/starts.txt"
echo start >>"$PLAN_DIR/starts.txt"
mapfile -t plan <"$PLAN_DIR/plan.txt"
read -r code ms text <<<"${plan[${#done_starts[@]}]}"
[ "${ms:-0}" -eq 0 ] || sleep "$(printf '%d.%03d' $((ms / 1000)) $((ms % 1000)))"
[ -z "${text:-}" ] || echo "$text" >&2
exit "$code"
RUN
chmod +x "$work/tools/wine-run" "$work/tools/wine-test"
export PLAN_DIR=$work
program=$work/build/bin/program.exe
starts_file=$work/build/wine/second-starts.txt

# case NAME PLAN STARTS CODE SECOND_STARTS: the emulator runs the program with an
# argument; the stand-in was started STARTS times, the emulator ended with CODE, and
# the build's record holds SECOND_STARTS lines.
case_of() {
  local name=$1 code=0
  printf '%s\n' "$2" >"$work/plan.txt"
  rm -f "$work/starts.txt" "$starts_file"
  "$work/tools/wine-test" "$program" "an argument" 2>"$work/stderr.txt" || code=$?
  check "$name: starts" "$3" "$(wc -l <"$work/starts.txt")"
  check "$name: exit code" "$4" "$code"
  check "$name: second starts written down" "$5" "$([ -f "$starts_file" ] && wc -l <"$starts_file" || echo 0)"
}
case_of "a silent start that ends at once with 1, then a run" $'1\n0' 2 0 1
check "the record names the program and its arguments" yes \
  "$(grep -q -F 'program.exe an\ argument exit code 1 after ' "$starts_file" && echo yes || echo no)"
check "the test's output names the first start" yes \
  "$(grep -q 'program.exe an\\ argument ended with exit code 1 after .* starting it again$' "$work/stderr.txt" && echo yes || echo no)"
case_of "the same, then a run that fails" $'1\n3 0 failed' 2 3 1
# These end too late, or say something, or succeed: started once, nothing written down.
case_of "a silent start that ends with 1 after 300 ms" '1 300' 1 1 0
case_of "a start that ends at once with 1, printing" '1 0 an error' 1 1 0
case_of "a start that ends at once with 0" '0' 1 0 0
[ "$failures" -eq 0 ]
