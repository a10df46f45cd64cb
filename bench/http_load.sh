#!/usr/bin/env bash
# GET / throughput of the service's handler chain next to nginx answering the
# same bytes, in alternating rounds on the same machine.
#   bench/http_load.sh [server-binary] [rounds]
# The server binary is started as "<binary> 127.0.0.1:PORT"; default is the
# release build of http_bench_server. With OURS_CMD set, that shell command is
# run instead and must listen on OURS_PORT.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="${1:-$here/../build/release/bench/http_bench_server}"
rounds="${2:-3}"
ours_port="${OURS_PORT:-18080}"
nginx_port="${NGINX_PORT:-18081}"
duration="${DURATION:-10s}"

work="$(mktemp -d /tmp/http-load.XXXXXX)"
ours_pid=""; nginx_pid=""
cleanup() {
  [[ -n "$ours_pid" ]] && kill "$ours_pid" 2>/dev/null || true
  [[ -n "$nginx_pid" ]] && kill "$nginx_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

cat > "$work/nginx.conf" <<CONF
worker_processes 2;
daemon off;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work; proxy_temp_path $work; fastcgi_temp_path $work;
  uwsgi_temp_path $work; scgi_temp_path $work;
  server {
    listen 127.0.0.1:$nginx_port;
    default_type application/json;
    location / { return 200 '{"status":200,"message":"Welcome to the REST API"}\n'; }
  }
}
CONF

if [[ -n "${OURS_CMD:-}" ]]; then
  bash -c "$OURS_CMD" > "$work/ours.log" 2>&1 & ours_pid=$!
else
  "$bin" "127.0.0.1:$ours_port" & ours_pid=$!
fi
nginx -c "$work/nginx.conf" -p "$work" & nginx_pid=$!
for port in "$ours_port" "$nginx_port"; do
  for _ in $(seq 150); do curl -fsS "http://127.0.0.1:$port/" >/dev/null 2>&1 && break; sleep 0.1; done
done
echo "ours:  $(curl -sS "http://127.0.0.1:$ours_port/")"
echo "nginx: $(curl -sS "http://127.0.0.1:$nginx_port/")"

rps() { wrk -t2 -c"$1" -d"$duration" "http://127.0.0.1:$2/" | awk '/Requests\/sec/ {print $2}'; }
median() { sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

for conns in 64 256; do
  : > "$work/ours.$conns"; : > "$work/nginx.$conns"
  for r in $(seq "$rounds"); do
    o=$(rps "$conns" "$ours_port"); n=$(rps "$conns" "$nginx_port")
    echo "$o" >> "$work/ours.$conns"; echo "$n" >> "$work/nginx.$conns"
    echo "c=$conns round $r: ours $o req/s, nginx $n req/s"
  done
  mo=$(median < "$work/ours.$conns"); mn=$(median < "$work/nginx.$conns")
  echo "c=$conns median: ours $mo req/s, nginx $mn req/s, ratio $(awk -v a="$mo" -v b="$mn" 'BEGIN {printf "%.2f", a/b}')"
done
