# What an end-to-end script judged, kept so that a failure can show it: the exit code
# and time of every program it ran, and the lines that logs gained while it ran.
# Source it, then:
#   judged_init DIR                   # a fresh folder for this script's records
#   judged_run NAME COMMAND...        # runs COMMAND, records its code; returns that code
#   judged_code NAME OUTCOME STARTED  # records a program waited for elsewhere ("exit 3")
#   judged_started NAME PID STARTED   # a program started in the background: at the end
#                                     # of the script one still running is named and
#                                     # ended, one never waited for is named with its code
#   judged_waited PID                 # that background program was waited for
#   mark NAME FILE                    # remembers where FILE stands now
#   since NAME                        # what FILE gained after mark NAME
#   judged_show_since TITLE NAME      # on failure, show what FILE gained since NAME
#   judged_show_file TITLE FILE       # on failure, show FILE whole
#   judged_report                     # prints all of it (the failure's report)
# A log is followed across its rotation (NAME.log set aside as NAME.old.log): a mark
# holds the file's identity and its bytes, so what follows the mark is found in the
# old file when the log was rotated since, and nothing is taken from a line number.

judged_init() {
  judged=$1
  rm -rf "$judged"
  mkdir -p "$judged/marks"
  : > "$judged/ran.txt"
  : > "$judged/shown.txt"
  : > "$judged/started.txt"
}

# Nanoseconds since the epoch.
judged_now() { date +%s%N; }

# judged_code NAME OUTCOME STARTED: one line "NAME: OUTCOME after S s" (STARTED from judged_now).
judged_code() {
  local tenths=$((($(judged_now) - $3) / 100000000))
  echo "$1: $2 after $((tenths / 10)).$((tenths % 10)) s" >> "$judged/ran.txt"
}

judged_started() { echo "$2 $3 $1" >> "$judged/started.txt"; }

judged_waited() { echo "$1" >> "$judged/waited.txt"; }

# judged_end_started: records and ends each program of judged_started that still runs,
# and records the exit code of each that ended unwaited for.
judged_end_started() {
  local pid started name code me=$BASHPID
  touch "$judged/waited.txt"
  while read -r pid started name; do
    grep -qx "$pid" "$judged/waited.txt" && continue
    # Only a process of this shell's own is ended: a program that ended unnoticed has
    # given its number back, and another test's program may have it now.
    if ps -o ppid=,stat= -p "$pid" 2>/dev/null | grep -q "^ *$me  *[^Z]"; then
      judged_code "$name" "still running, ended by the test" "$started"
      kill "$pid" 2>/dev/null || true
    else
      code=0
      wait "$pid" 2>/dev/null || code=$?
      judged_code "$name" "exit $code, found at the script's end" "$started"
    fi
  done < "$judged/started.txt"
}

judged_run() {
  local name=$1 started code=0
  shift
  started=$(judged_now)
  "$@" || code=$?
  judged_code "$name" "exit $code" "$started"
  return "$code"
}

# mark NAME FILE: the file's identity (device and inode; none when it is missing) and a
# copy of its bytes.
mark() {
  local at=$judged/marks/$1
  printf '%s\n' "$2" > "$at.path"
  if [ -f "$2" ]; then
    stat -c '%d:%i' "$2" > "$at.id"
    cp "$2" "$at.copy"
  else
    : > "$at.id"
    : > "$at.copy"
  fi
}

# judged_rest FILE ID COPY: the rest of FILE after the bytes of COPY, when FILE has the
# identity ID and begins with those bytes; fails otherwise.
judged_rest() {
  local size
  size=$(stat -c %s "$3")
  [ -f "$1" ] && [ "$(stat -c '%d:%i' "$1")" = "$2" ] && [ "$(stat -c %s "$1")" -ge "$size" ] &&
    cmp -s -n "$size" "$3" "$1" && tail -c "+$((size + 1))" "$1"
}

# since NAME: what the marked file gained: the rest of the same file when it still
# begins with the marked bytes, else the rest of its old copy (NAME.old.EXT, where a
# rotation moved it) followed by the new file whole.
since() {
  local at=$judged/marks/$1 path old id
  path=$(cat "$at.path")
  old="${path%.*}.old.${path##*.}"
  id=$(cat "$at.id")
  if [ -z "$id" ]; then
    [ -f "$path" ] && cat "$path"        # no file at the mark: all of it is new
  elif judged_rest "$path" "$id" "$at.copy"; then
    :
  elif judged_rest "$old" "$id" "$at.copy"; then
    [ -f "$path" ] && cat "$path"        # rotated since the mark
  else
    echo "($path is not the file it was at the mark: all of it and its old copy follow)" >&2
    [ -f "$old" ] && cat "$old"
    [ -f "$path" ] && cat "$path"
  fi
  return 0
}

judged_show_since() { printf 'since\t%s\t%s\n' "$1" "$2" >> "$judged/shown.txt"; }
judged_show_file() { printf 'file\t%s\t%s\n' "$1" "$2" >> "$judged/shown.txt"; }

# Indents every line by two spaces, ends the last one, and says so when there is nothing.
judged_indent() { awk '{ print "  " $0; n++ } END { if (n == 0) print "  (nothing)" }'; }

judged_report() {
  local kind title what
  echo "---- programs run"
  judged_indent < "$judged/ran.txt"
  while IFS=$'\t' read -r kind title what; do
    echo "---- $title"
    if [ "$kind" = since ]; then
      since "$what" 2>&1 | judged_indent
    elif [ -f "$what" ]; then
      judged_indent < "$what"
    else
      echo "  (no file $what)"
    fi
  done < "$judged/shown.txt"
  echo "----"
}

# judged_on_exit, as the EXIT trap: a script that fails (a non-zero status, or
# $failures above 0) prints the report; then $judged_cleanup runs, if set.
judged_on_exit() {
  local rc=$?
  judged_end_started
  if [ "$rc" -ne 0 ] || [ "${failures:-0}" -gt 0 ]; then judged_report; fi
  if [ -n "${judged_cleanup:-}" ]; then eval "$judged_cleanup"; fi
  exit "$rc"
}
