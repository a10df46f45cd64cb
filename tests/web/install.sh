#!/bin/sh
# Installs the pinned Node.js packages of the web tests, only when they are
# missing or the lock file changed since the last install.
set -eu
dir="$(cd "$(dirname "$0")" && pwd)"
stamp="$dir/node_modules/.installed-lock.json"
if [ -f "$stamp" ] && cmp -s "$stamp" "$dir/package-lock.json"; then
  echo "web: node_modules is current"
  exit 0
fi
npm ci --prefix "$dir" --no-audit --no-fund
cp "$dir/package-lock.json" "$stamp"
