# Serving an update-server tree with nginx on 127.0.0.1, for scripts and tests.
# Source it, then:
#   port=$(free_port)
#   kestrove-publish serve-config --port "$port" --out CONF TREE
#   start_nginx CONF STATE_DIR   # nginx keeps its pid, logs and temporary files in STATE_DIR
#   ...
#   stop_nginx STATE_DIR         # ends that nginx (by the pid in STATE_DIR), nothing else
# nginx's workers run as an unprivileged user when started by root: the tree and
# the folders above it must be readable and searchable by everyone.

# A TCP port on 127.0.0.1 that nothing listens on right now.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Starts nginx (it goes into the background by itself) and waits until it answers.
start_nginx() {
  local conf=$1 state=$2 port
  mkdir -p "$state"
  port=$(sed -n 's/^ *listen 127\.0\.0\.1:\([0-9]*\);/\1/p' "$conf" | head -1)
  if ! nginx -p "$state" -c "$conf" >"$state/nginx.out" 2>&1 </dev/null; then
    echo "nginx did not start:" >&2
    cat "$state/nginx.out" >&2
    return 1
  fi
  for _ in $(seq 1 100); do
    if curl -s -o /dev/null "http://127.0.0.1:$port/"; then return 0; fi
    sleep 0.1
  done
  echo "nginx does not answer on port $port:" >&2
  cat "$state/error.log" >&2 2>/dev/null || true
  return 1
}

stop_nginx() {
  local state=$1 pid
  [ -f "$state/nginx.pid" ] || return 0
  pid=$(cat "$state/nginx.pid")
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  rm -f "$state/nginx.pid"
}
