#!/bin/sh
# A curl session against the service: sign up a new user, sign in, print the
# token the service issued.
#
#   examples/curl.sh [BASE_URL] [TOKEN | KEYS_DIR]
#
# BASE_URL defaults to http://localhost:3000. Every /auth route needs a token,
# so the second argument is either one (e.g. from an earlier sign-in) or the
# directory that holds the service's private_key.pem, where the operator's tool
# auth-token makes one ($AUTH_TOKEN, else auth-token on PATH, else the release
# build). Without it, the project root is used as that directory.
set -eu

root="$(cd "$(dirname "$0")/.." && pwd)"
base="${1:-http://localhost:3000}"
cred="${2:-$root}"

if [ -d "$cred" ]; then
  tool="${AUTH_TOKEN:-$(command -v auth-token || echo "$root/build/release/bin/auth-token")}"
  token="$(cd "$cred" && "$tool" curl-example)"
else
  token="$cred"
fi

# A user nobody has registered yet.
suffix="$(od -An -N4 -tx1 /dev/urandom | tr -d ' \n')"
body="{\"username\":\"user-$suffix\",\"email\":\"user-$suffix@example.com\",\"password\":\"Secreta#1$suffix\"}"

echo "== sign up"
curl -sS -X POST "$base/auth/sign-up" \
  -H 'Content-Type: application/json' \
  -H "Autorization: Bearer $token" \
  -d "$body"

echo "== sign in"
answer="$(curl -sS -X POST "$base/auth/sign-in" \
  -H 'Content-Type: application/json' \
  -H "Autorization: Bearer $token" \
  -d "$body")"
echo "$answer"

new_token="$(printf '%s' "$answer" | sed -n 's/.*"token":"\([^"]*\)".*/\1/p')"
if [ -z "$new_token" ]; then
  echo "sign-in gave no token" >&2
  exit 1
fi
echo "== token"
echo "$new_token"
