#!/usr/bin/env bash
# What judged.sh tells of a log since a mark, however the log changed meanwhile, and
# what its report names when a script fails.
#   judged_test.sh
set -euo pipefail
. "$(dirname "$0")/judged.sh"
. "$(dirname "$0")/../server/checks.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/kestrove-judged.XXXXXX")
trap 'rm -rf "$work"' EXIT
judged_init "$work/records"
log=$work/logs/launcher.log
mkdir -p "$work/logs"

# case NAME BEFORE CHANGE EXPECTED: the log holds BEFORE (nothing when "-"), a mark is
# taken, CHANGE runs, and since must give EXPECTED.
case_since() {
  local name=$1 before=$2 change=$3 expected=$4
  rm -f "$log" "$work/logs/launcher.old.log"
  [ "$before" = - ] || printf '%s' "$before" > "$log"
  mark "$name" "$log"
  eval "$change"
  check "$name" "$expected" "$(since "$name" 2>/dev/null)"
}
case_since "appended" $'a\nb\n' 'printf "c\n" >> "$log"' "c"
case_since "nothing appended" $'a\n' ':' ""
case_since "no log at the mark" - 'printf "first\n" > "$log"' "first"
case_since "rotated after more lines" $'a\n' \
  'printf "b\n" >> "$log"; mv "$log" "$work/logs/launcher.old.log"; printf "c\n" > "$log"' $'b\nc'
case_since "rotated, nothing new yet" $'a\n' 'mv "$log" "$work/logs/launcher.old.log"' ""
case_since "replaced by another file" $'a\n' 'rm "$log"; printf "x\n" > "$log"' "x"
case_since "shortened in place" $'a\nb\n' 'printf "z\n" > "$log"' "z"
# A line number taken at the mark would show nothing of these two:
case_since "rotated into a shorter log" "$(printf 'line %s\n' $(seq 1 50))" \
  'mv "$log" "$work/logs/launcher.old.log"; printf "after\n" > "$log"' "after"

# The report: every program with its code, a background program still running named
# and ended, the logs since their marks.
judged_init "$work/records"
judged_run "a program that fails" false || true
sleep 30 &
judged_started "a program left running" "$!" "$(judged_now)"
left=$!
# A number the script recorded that now belongs to a process of someone else's (here
# one whose parent has gone) is not ended.
stranger=$( (sleep 30 >/dev/null 2>&1 & echo $!) )
judged_started "a program whose number was given back" "$stranger" "$(judged_now)"
printf 'old\n' > "$log"
mark step "$log"
printf 'new\n' >> "$log"
judged_show_since "the log" step
judged_show_file "a missing file" "$work/missing"
judged_end_started
report=$(judged_report)
check "the failing program" yes "$(grep -q '^  a program that fails: exit 1 after ' <<<"$report" && echo yes || echo no)"
check "the program left running" yes \
  "$(grep -q '^  a program left running: still running, ended by the test after ' <<<"$report" && echo yes || echo no)"
check "it was ended" no "$(kill -0 "$left" 2>/dev/null && echo yes || echo no)"
check "another's process is left alone" yes "$(ps -o stat= -p "$stranger" | grep -q '^[^Z]' && echo yes || echo no)"
kill "$stranger" 2>/dev/null || true
check "the log since the mark" yes "$(grep -A1 -- '^---- the log$' <<<"$report" | grep -qx '  new' && echo yes || echo no)"
check "not the log before it" no "$(grep -qx '  old' <<<"$report" && echo yes || echo no)"
check "a missing file" yes "$(grep -qF "(no file $work/missing)" <<<"$report" && echo yes || echo no)"

[ "$failures" -eq 0 ]
