#!/usr/bin/env bash
# The update client over https against nginx on 127.0.0.1, with certificates made for
# the run by openssl: one signed by a test CA for localhost and 127.0.0.1, one
# self-signed, one for another host name (other.test) and one that has expired (the
# last two signed by the same CA). Each is served on a port of its own; the Windows
# test program (tls_tests, run under Wine) trusts the CA for the time of its test and
# fetches a release through each port.
#   tls.sh BUILD_DIR SOURCE_DIR TEST_PROGRAM
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
program=$3
. "$source/scripts/lib/serve-tree.sh"
. "$source/tests/e2e/judged.sh"

work=$build/server-tls
rm -rf "$work"
mkdir -p "$work/certs" "$work/tree" "$work/nginx"
judged_init "$work/judged"
judged_show_file "nginx: requests" "$work/nginx/access.log"
judged_show_file "nginx: errors" "$work/nginx/error.log"
judged_cleanup='stop_nginx "$work/nginx"'
trap judged_on_exit EXIT
cd "$work/certs"

# The CA and what it signs (openssl ca, which alone sets any validity dates).
cat > ca.cnf <<'CONF'
[ca]
default_ca = test_ca
[test_ca]
database = index.txt
new_certs_dir = .
serial = serial
default_md = sha256
policy = any
copy_extensions = copy
unique_subject = no
[any]
commonName = supplied
CONF
touch index.txt
echo 01 > serial
quiet() { "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; "$@"; exit 1; }; }
quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=Kestrove test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
# signed NAME HOST START END: NAME.pem for HOST (a DNS name, plus 127.0.0.1 for localhost).
signed() {
  local name=$1 host=$2 san="DNS:$2"
  [ "$host" = localhost ] && san="$san,IP:127.0.0.1"
  quiet openssl req -new -newkey rsa:2048 -nodes -keyout "$name.key" -out "$name.csr" -subj "/CN=$host" \
    -addext "subjectAltName=$san" -addext "extendedKeyUsage=serverAuth"
  quiet openssl ca -batch -config ca.cnf -cert ca.pem -keyfile ca.key -in "$name.csr" -out "$name.pem" \
    -startdate "$3" -enddate "$4"
}
signed good localhost "$(date -u -d '-1 day' +%Y%m%d%H%M%SZ)" "$(date -u -d '+1 day' +%Y%m%d%H%M%SZ)"
signed other-name other.test "$(date -u -d '-1 day' +%Y%m%d%H%M%SZ)" "$(date -u -d '+1 day' +%Y%m%d%H%M%SZ)"
signed expired localhost 20200101000000Z 20200102000000Z
quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout self-signed.key -out self-signed.pem -days 2 \
  -subj "/CN=localhost" -addext "subjectAltName=DNS:localhost,IP:127.0.0.1"
openssl x509 -in ca.pem -outform DER -out ca.der

# One server a certificate; the release's answer is the tree's stable.json.
conf=$work/nginx/nginx.conf
ports=()
{
  echo "worker_processes 1; pid $work/nginx/nginx.pid; error_log $work/nginx/error.log;"
  echo "events { worker_connections 64; }"
  echo "http { access_log $work/nginx/access.log; client_body_temp_path $work/nginx;"
  for name in good self-signed other-name expired; do
    port=$(free_port)
    ports+=("$port")
    echo "  server { listen 127.0.0.1:$port ssl; ssl_certificate $work/certs/$name.pem;"
    echo "    ssl_certificate_key $work/certs/$name.key; root $work/tree;"
    echo "    location = /api/v1/updates/windows-x64/stable { default_type application/json;"
    echo "      try_files /stable.json =404; } }"
  done
  echo "}"
} > "$conf"
chmod -R a+rX "$work"
mkdir -p "$work/nginx"
if ! nginx -p "$work/nginx" -c "$conf" >"$work/nginx/nginx.out" 2>&1 </dev/null; then
  echo "nginx did not start:" >&2
  cat "$work/nginx/nginx.out" >&2
  exit 1
fi
for _ in $(seq 1 100); do
  curl -s -o /dev/null --cacert ca.pem "https://localhost:${ports[0]}/" && break
  sleep 0.1
done
# The servers as a client outside Wine sees them: the first accepted when the CA is
# trusted, each of the others refused for its certificate (curl's exit code 60).
for i in 0 1 2 3; do
  code=0
  curl -s -o /dev/null --cacert ca.pem "https://localhost:${ports[$i]}/" || code=$?
  expected=60
  [ "$i" = 0 ] && expected=0
  if [ "$code" != "$expected" ]; then
    echo "curl on port ${ports[$i]} ended with $code, not $expected" >&2
    cat "$work/nginx/error.log" >&2 2>/dev/null || true
    exit 1
  fi
done

export KESTROVE_BUILD_DIR=$build
KS_TLS_CA='Z:'${work//\//\\}'\certs\ca.der' \
KS_TLS_TREE='Z:'${work//\//\\}'\tree' \
KS_TLS_PORTS="${ports[*]}" \
  judged_run "$(basename "$program")" "$source/scripts/wine/wine-test" "$program"
