# Serving an update-server tree with nginx on 127.0.0.1, for scripts and tests.
# Source it, then:
#   port=$(free_port)
#   kestrove-publish serve-config --port "$port" --out CONF TREE
#   start_nginx CONF STATE_DIR      # nginx keeps its pid, logs and temporary files in STATE_DIR
#   ...
#   stop_nginx                      # ends that nginx (by its pid), nothing else
# nginx's workers run as an unprivileged user when started by root: the tree and
# the folders above it must be readable and searchable by everyone.

NGINX_PID=""

# A TCP port on 127.0.0.1 that nothing listens on right now.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Starts nginx in the foreground of a background job and waits until it answers.
start_nginx() {
  local conf=$1 state=$2 port
  mkdir -p "$state"
  port=$(sed -n 's/^ *listen 127\.0\.0\.1:\([0-9]*\);/\1/p' "$conf" | head -1)
  nginx -p "$state" -c "$conf" -g 'daemon off;' >"$state/nginx.out" 2>&1 </dev/null &
  NGINX_PID=$!
  for _ in $(seq 1 100); do
    if curl -s -o /dev/null "http://127.0.0.1:$port/"; then return 0; fi
    if ! kill -0 "$NGINX_PID" 2>/dev/null; then break; fi
    sleep 0.1
  done
  echo "nginx did not start:" >&2
  cat "$state/nginx.out" "$state/error.log" >&2 2>/dev/null || true
  return 1
}

stop_nginx() {
  if [ -n "$NGINX_PID" ]; then
    kill "$NGINX_PID" 2>/dev/null || true
    wait "$NGINX_PID" 2>/dev/null || true
    NGINX_PID=""
  fi
}
