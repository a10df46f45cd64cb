#!/usr/bin/env bash
# Sign-up and sign-in throughput of the built service next to the bcrypt limit
# of this machine, measured in the same run.
#   bench/auth_load.sh [BUILD_DIR] [SECONDS] [CONNECTIONS...]
# BUILD_DIR defaults to build/release (targets auth-service and bcrypt_bench),
# SECONDS to 15, CONNECTIONS to "2 8". Everything runs in a private network
# namespace, so the service's fixed port never meets another one.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [[ -z "${AUTH_LOAD_INSIDE:-}" ]]; then
  if [[ "$(id -u)" == 0 ]]; then ns=(unshare -n); else ns=(unshare -rn); fi
  exec "${ns[@]}" env AUTH_LOAD_INSIDE=1 "$0" "$@"
fi
ip link set lo up

build="$(cd "${1:-$root/build/release}" && pwd)"
secs="${2:-15}"
shift $(($# >= 2 ? 2 : $#)) || true
conns=("$@")
((${#conns[@]})) || conns=(2 8)

work="$(mktemp -d /tmp/auth-load.XXXXXX)"
svc=""
cleanup() {
  if [[ -n "$svc" ]]; then kill "$svc" 2>/dev/null || true; wait "$svc" 2>/dev/null || true; fi
  "$root/scripts/db" stop --dir "$work/db" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

"$root/scripts/db" start --port 0 --dir "$work/db" --fresh >/dev/null
"$root/scripts/dev-keys" "$work"
printf 'MONGO_URI=%s\nMONGO_DB=load\n' "$(cat "$work/db/uri")" >"$work/.env"
(cd "$work" && exec "$build/bin/auth-service" >"$work/service.log" 2>&1) &
svc=$!
for _ in $(seq 1 100); do
  curl -s -o /dev/null http://127.0.0.1:3000/ && break
  sleep 0.1
done

# An operator token (an hour long) signed with the service's private key.
b64url() { openssl base64 -A | tr '+/' '-_' | tr -d '='; }
head_part=$(printf '{"alg":"RS256","typ":"JWT"}' | b64url)
body_part=$(printf '{"exp":%d,"username":"load"}' $(($(date +%s) + 3600)) | b64url)
sig=$(printf '%s.%s' "$head_part" "$body_part" | openssl dgst -sha256 -sign "$work/private_key.pem" -binary | b64url)
token="$head_part.$body_part.$sig"

curl -sf -o /dev/null -X POST http://127.0.0.1:3000/auth/sign-up -H "Autorization: Bearer $token" \
  -d '{"username":"cargado","email":"cargado@example.com","password":"Secreto1!"}'

cat >"$work/signin.lua" <<LUA
wrk.method = "POST"
wrk.headers["Autorization"] = "Bearer $token"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{"username":"cargado","email":"cargado@example.com","password":"Secreto1!"}'
LUA
cat >"$work/signup.lua" <<LUA
local threads = 0
function setup(thread) threads = threads + 1; thread:set("tid", threads) end
function init() n = 0 end
function request()
  n = n + 1
  local body = string.format('{"username":"cargado","email":"RUNTAG-%d-%d@example.com","password":"Secreto1!"}', tid, n)
  return wrk.format("POST", "/auth/sign-up", {["Autorization"] = "Bearer $token", ["Content-Type"] = "application/json"}, body)
end
LUA
# Shows the first answer of each wrk thread that was not a success, so that a
# fast run of refusals is seen for what it is.
for f in signin signup; do
  cat >>"$work/$f.lua" <<'LUA'
local shown = false
function response(status, headers, body)
  if status ~= 200 and not shown then shown = true; io.write("first non-200 answer: ", status, " ", body) end
end
LUA
done

limit() {
  "$build/bench/bcrypt_bench" --benchmark_filter="BM_$1/real_time/threads:2" --benchmark_min_time=3 \
    --benchmark_format=json 2>/dev/null |
    python3 -c 'import json,sys; print("%.2f" % json.load(sys.stdin)["benchmarks"][0]["items_per_second"])'
}

# wrk prints "Non-2xx or 3xx responses" when any answer was not a success.
echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "bcrypt limit (cost 10, 2 threads): hash $(limit EncryptPassword)/s, check $(limit CheckPassword)/s"
for c in "${conns[@]}"; do
  for what in signin signup; do
    echo "== $what, $c connections, 2 wrk threads, ${secs}s"
    # Every run signs up addresses of its own.
    sed "s/RUNTAG/run$c-$RANDOM$RANDOM/" "$work/$what.lua" >"$work/run.lua"
    wrk -t2 -c"$c" -d"${secs}s" --timeout 10s --latency -s "$work/run.lua" "http://127.0.0.1:3000/auth/${what/sign/sign-}" |
      grep -E "Requests/sec|Latency  |50%|99%|Non-2xx|errors|requests in|first non-200" || true
  done
done
echo "bcrypt limit again: hash $(limit EncryptPassword)/s, check $(limit CheckPassword)/s"
