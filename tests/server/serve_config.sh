#!/usr/bin/env bash
# A published tree served by nginx with the configuration that serve-config writes:
# the release query answer (fresh every time, revalidated by its ETag), a package
# whole and from an offset (206) with long-lived caching, field reports answered 204 and
# logged apart in the combined format, and 404 for everything else.
#   serve_config.sh KESTROVE_PUBLISH SOURCE_DIR
set -euo pipefail
tool=$1
source_dir=$2
. "$source_dir/scripts/lib/serve-tree.sh"
. "$source_dir/tests/server/checks.sh"
. "$source_dir/tests/e2e/judged.sh"

work=$(mktemp -d /tmp/kestrove-serve-config.XXXXXX)
chmod 755 "$work"
judged_init "$work/judged"
judged_show_file "nginx: requests" "$work/state/access.log"
judged_show_file "nginx: errors" "$work/state/error.log"
judged_show_file "nginx: reports" "$work/state/reports.log"
judged_cleanup='stop_nginx "$work/state"; rm -rf "$work"'
trap judged_on_exit EXIT

mkdir -p "$work/release"
# The headers of a 64-bit Windows program (what pack checks: MZ, PE, x64, PE32+,
# executable), then random bytes.
{
  printf 'MZ'; head -c 58 /dev/zero; printf '\x40\0\0\0'
  printf 'PE\0\0\x64\x86'; head -c 14 /dev/zero; printf '\xf0\0\x22\0\x0b\x02'; head -c 238 /dev/zero
  head -c 200000 /dev/urandom
} > "$work/release/kestrove.exe"
judged_run pack "$tool" pack --version 1.0.0 --channel stable --sequence 1 --key "$source_dir/keys/dev/main.key" --name main \
  --tree "$work/tree" "$work/release" >/dev/null
port=$(free_port)
judged_run serve-config "$tool" serve-config --port "$port" --out "$work/nginx.conf" "$work/tree"
start_nginx "$work/nginx.conf" "$work/state"

base=http://127.0.0.1:$port/api/v1/updates/windows-x64
files=$work/tree/api/v1/updates/windows-x64
# get NAME URL [curl options]: the status; the body in $work/NAME, the head in $work/NAME.head
get() {
  local name=$1 url=$2
  shift 2
  curl -s -o "$work/$name" -D "$work/$name.head" -w '%{http_code}' "$@" "$url"
}
header() {  # NAME HEADER
  { grep -i "^$2:" "$work/$1.head" || true; } | head -1 | cut -d: -f2- | tr -d '\r' | sed 's/^ *//'
}
digest() { sha256sum < "$1" | cut -d' ' -f1; }

check "answer: status" 200 "$(get answer "$base/stable")"
check "answer: the answer file's bytes" "$(digest "$files/stable.json")" "$(digest "$work/answer")"
check "answer: type" application/json "$(header answer Content-Type)"
check "answer: caching" no-cache "$(header answer Cache-Control)"
etag=$(header answer ETag)
check "answer: revalidated by its ETag" 304 "$(get answer304 "$base/stable" -H "If-None-Match: $etag")"

package=stable/1.0.0/kestrove-1.0.0-full.zip
size=$(stat -c %s "$files/$package")
check "package: status" 200 "$(get package "$base/$package")"
check "package: bytes" "$(digest "$files/$package")" "$(digest "$work/package")"
check "package: type" application/zip "$(header package Content-Type)"
check "package: caching" "public, max-age=31536000, immutable" "$(header package Cache-Control)"
check "package from byte 1000: status" 206 "$(get tail "$base/$package" -H 'Range: bytes=1000-')"
check "package from byte 1000: range" "bytes 1000-$((size - 1))/$size" "$(header tail Content-Range)"
tail -c +1001 "$files/$package" > "$work/expected-tail"
check "package from byte 1000: bytes" "$(digest "$work/expected-tail")" "$(digest "$work/tail")"
check "package from byte 1000: caching" "public, max-age=31536000, immutable" "$(header tail Cache-Control)"

check "no answer for beta: status" 404 "$(get beta "$base/beta")"
check "no answer for beta: caching" no-cache "$(header beta Cache-Control)"
check "missing package: status" 404 "$(get missing "$base/stable/1.0.0/other.zip")"
check "missing package: not cached for long" "" "$(header missing Cache-Control)"
check "the answer file's own name" 404 "$(get own "$base/stable.json")"
check "the scratch folder" 404 "$(get scratch "http://127.0.0.1:$port/.publish/")"
check "the root" 404 "$(get root "http://127.0.0.1:$port/")"
check "a climb out of the tree" 400 "$(get climb "$base/../../../../../etc/passwd" --path-as-is)"

report=/api/v1/reports/windows-x64/stable/1.0.0/good?i=494b0022f79c26ad
check "report: status" 204 "$(get report "http://127.0.0.1:$port$report" -A 'Kestrove-launcher/4')"
check "report: no body" 0 "$(cat "$work/report" 2>/dev/null | wc -c)"
# nginx writes a request's line as it finishes the request: the answer has come, so has the line.
check "report: one line in the reports log" 1 "$(grep -c . "$work/state/reports.log")"
check "report: the line in the combined format (its time aside)" \
  "127.0.0.1 - - [TIME] \"GET $report HTTP/1.1\" 204 0 \"-\" \"Kestrove-launcher/4\"" \
  "$(sed 's/^\([^[]*\)\[[0-9]\{2\}\/[A-Z][a-z]\{2\}\/[0-9]\{4\}:[0-9:]\{8\} [-+][0-9]\{4\}\]/\1[TIME]/' "$work/state/reports.log")"
check "report: not in the requests' log" 0 "$(grep -c '/api/v1/reports/' "$work/state/access.log" || true)"

[ "$failures" -eq 0 ]
