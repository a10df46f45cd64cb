#!/usr/bin/env bash
# GET / figures for the real service: inside a private network namespace (so
# port 3000 clashes with nobody), start a local database, write a .env and dev
# keys, then run http_load.sh and idle_conns.py against auth-service.
#   sudo-less as root: bench/service_load.sh [rounds] [idle-connections]
set -euo pipefail
if [[ "${1:-}" != "--inside" ]]; then
  exec unshare -n "$0" --inside "$@"
fi
shift
rounds="${1:-3}"
conns="${2:-10000}"
here="$(cd "$(dirname "$0")" && pwd)"
root="$here/.."
bin="$root/build/release/bin/auth-service"
ip link set lo up

work="$(mktemp -d /tmp/service-load.XXXXXX)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  "$root/scripts/db" stop --dir "$work/db" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

export AUTH_FERRETDB="${AUTH_FERRETDB:-/usr/local/bin/ferretdb}"
"$root/scripts/db" start --port 27017 --dir "$work/db" >/dev/null
"$root/scripts/dev-keys" "$work" >/dev/null
printf 'MONGO_URI=mongodb://127.0.0.1:27017/\nMONGO_DB=bench\n' > "$work/.env"

echo "== throughput (service on :3000 vs nginx)"
OURS_CMD="cd '$work' && exec '$bin'" OURS_PORT=3000 "$here/http_load.sh" "" "$rounds"

echo "== idle keep-alive connections"
(cd "$work" && exec "$bin") > "$work/service.log" 2>&1 &
svc=$!; pids+=($svc)
for _ in $(seq 100); do curl -fsS http://127.0.0.1:3000/ >/dev/null 2>&1 && break; sleep 0.1; done
python3 "$here/idle_conns.py" --pid "$svc" --port 3000 --conns "$conns"
