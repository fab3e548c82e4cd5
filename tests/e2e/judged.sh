# What an end-to-end script judged, kept so that a failure can show it: the exit code
# and time of every program it ran, and the lines that logs gained while it ran.
# Source it, then:
#   judged_init DIR                   # a fresh folder for this script's records
#   judged_run NAME COMMAND...        # runs COMMAND, records its code; returns that code
#   judged_code NAME OUTCOME STARTED  # records a program waited for elsewhere ("exit 3")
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
}

judged_now() { date +%s.%N; }

# judged_code NAME OUTCOME STARTED: one line "NAME: OUTCOME after S s" (STARTED from judged_now).
judged_code() {
  python3 -c 'import sys, time; print("%s: %s after %.1f s" % (sys.argv[1], sys.argv[2], time.time() - float(sys.argv[3])))' \
    "$1" "$2" "$3" >> "$judged/ran.txt"
}

judged_run() {
  local name=$1 started code=0
  shift
  started=$(judged_now)
  "$@" || code=$?
  judged_code "$name" "exit $code" "$started"
  return "$code"
}

mark() {
  python3 - "$judged/marks/$1" "$2" <<'PY'
import os, sys
mark, path = sys.argv[1], sys.argv[2]
try:
    with open(path, "rb") as f:
        data = f.read()
    ino = os.stat(path).st_ino
except FileNotFoundError:
    data, ino = b"", 0
with open(mark + ".copy", "wb") as f:
    f.write(data)
with open(mark + ".id", "w") as f:
    f.write("%d\n%s\n" % (ino, path))
PY
}

since() {
  python3 - "$judged/marks/$1" <<'PY'
import os, sys
mark = sys.argv[1]
with open(mark + ".id") as f:
    ino_text, path = f.read().split("\n")[:2]
ino = int(ino_text)
with open(mark + ".copy", "rb") as f:
    copy = f.read()
stem, ext = os.path.splitext(path)
old_path = stem + ".old" + ext

def read(p):
    try:
        with open(p, "rb") as f:
            return os.fstat(f.fileno()).st_ino, f.read()
    except FileNotFoundError:
        return None, b""

cur_ino, cur = read(path)
old_ino, old = read(old_path)
if ino == 0:
    out = cur                                   # no file at the mark: all of it is new
elif cur_ino == ino and cur.startswith(copy):
    out = cur[len(copy):]
elif old_ino == ino and old.startswith(copy):
    out = old[len(copy):] + cur                 # rotated since the mark
else:
    sys.stderr.write("(%s is not the file it was at the mark: all of it and its old copy shown)\n" % path)
    out = old + cur
sys.stdout.write(out.decode("utf-8", "replace"))
PY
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
  if [ "$rc" -ne 0 ] || [ "${failures:-0}" -gt 0 ]; then judged_report; fi
  if [ -n "${judged_cleanup:-}" ]; then eval "$judged_cleanup"; fi
  exit "$rc"
}
