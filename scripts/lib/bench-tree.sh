# What the update benchmarks share: generated releases of many files, and an update
# tree served by nginx on 127.0.0.1 both at full speed and held to about 100 Mbit/s a
# connection, with the bytes each request sent kept. Source it after serve-tree.sh:
#   bench_releases WORK SIZE_MB FILES NAME...   # WORK/r-NAME for each of base, same, few, all
#   bench_serve WORK TREE PUBLISH               # sets port and slow_port, starts nginx in WORK/nginx
#   log_lines                                   # the wire log's length now
#   wire_bytes LINES                            # bytes the slow server sent after LINES lines
#   changed_bytes TREE BASE VERSION             # the changed files' stored bytes

# The releases: base; the same files (same); three files of 2% of the bytes each with
# new content (few); every file with new content (all). The rest of the bytes spread
# over the other files with sizes from a few KB to a few MB.
bench_releases() {
  python3 - "$@" <<'PY'
import os, random, sys
work, size_mb, count, wanted = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4:]
total = size_mb * 1000 * 1000
rng = random.Random(7)
big = total * 2 // 100
weights = [rng.paretovariate(1.2) for _ in range(count - 4)]
rest = total - 3 * big - 200000
sizes = [max(1, int(rest * w / sum(weights))) for w in weights]
names = ["kestrove.exe"] + [f"bin/core{i}.dll" for i in range(3)]
names += [f"resources/{i % 37}/asset{i:05}.bin" for i in range(len(sizes))]
sizes = [200000, big, big, big] + sizes
changes = {"base": lambda i: False, "same": lambda i: False, "few": lambda i: i in (1, 2, 3), "all": lambda i: True}
for release in wanted:
    changed = changes[release]
    for i, (name, size) in enumerate(zip(names, sizes)):
        path = os.path.join(work, "r-" + release, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        seed = f"{name}-{'r-' + release if changed(i) else 'base'}"
        with open(path, "wb") as f:
            f.write(random.Random(seed).randbytes(size))
PY
}

bench_serve() {
  local work=$1 tree=$2 publish=$3
  port=$(free_port)
  slow_port=$(free_port)
  "$publish" serve-config --port "$port" --out "$work/nginx.conf" "$tree" >/dev/null
  python3 - "$work/nginx.conf" "$port" "$slow_port" <<'PY'
import re, sys
path, port, slow = sys.argv[1:]
text = open(path).read()
text = re.sub(r"access_log [^;]*;", "", text)
text = text.replace("http {", "http {\n  log_format wire '$server_port $bytes_sent $status $request_uri';", 1)
start = text.index("  server {")
depth, end = 0, start
for i in range(start, len(text)):
    if text[i] == "{": depth += 1
    elif text[i] == "}":
        depth -= 1
        if depth == 0:
            end = i + 1
            break
server = text[start:end]
slow_server = server.replace(f"listen 127.0.0.1:{port};", f"listen 127.0.0.1:{slow};\n    limit_rate 12500000;")
block = server + "\n" + slow_server
block = block.replace("  server {", "  server {\n    access_log ACCESS wire;")
text = text[:start] + block + text[end:]
open(path, "w").write(text)
PY
  sed -i "s|access_log ACCESS wire;|access_log $work/nginx/wire.log wire;|" "$work/nginx.conf"
  bench_wire_log=$work/nginx/wire.log
  start_nginx "$work/nginx.conf" "$work/nginx"
}

log_lines() { wc -l < "$bench_wire_log"; }
wire_bytes() { tail -n "+$(($1 + 1))" "$bench_wire_log" | awk -v p="$slow_port" '$1 == p { s += $2 } END { print s + 0 }'; }

# changed_bytes TREE BASE VERSION: the stored bytes of the records of VERSION's files
# whose digest differs from BASE's (from the two file indexes in TREE's stable channel).
changed_bytes() {
  python3 - "$1/api/v1/updates/windows-x64/stable" "$2" "$3" <<'PY'
import json, sys
tree, base_version, version = sys.argv[1:]
base = {e["name"]: e["sha256"] for e in json.load(open(f"{tree}/{base_version}/kestrove-{base_version}-files.json"))["entries"]}
new = json.load(open(f"{tree}/{version}/kestrove-{version}-files.json"))["entries"]
print(sum(e["end"] - e["offset"] for e in new if base.get(e["name"]) != e["sha256"]))
PY
}
