# Shared by the scripts: where the project lives and where the local tools go.
AUTH_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
AUTH_LOCAL="$AUTH_ROOT/.local"
FERRETDB_VERSION="v1.24.2"

# The local database server: an explicit setting first, then our own build,
# then whatever the PATH offers.
# A plain `go install` of the release builds a binary that panics at start,
# so a candidate counts only if it can tell its version.
ferretdb_bin() {
  local c
  local -a found=()
  mapfile -t found < <(type -ap ferretdb 2>/dev/null || true)
  for c in "${AUTH_FERRETDB:-}" "$AUTH_LOCAL/bin/ferretdb" "${found[@]}"; do
    if [[ -n "$c" && -x "$c" ]] && "$c" --version >/dev/null 2>&1; then echo "$c"; return 0; fi
  done
  return 1
}

as_root() {
  if [[ $(id -u) -eq 0 ]]; then "$@"; else sudo "$@"; fi
}

# Configures and builds a CMake preset quietly (extra arguments go to the
# build, e.g. --target), but shows the whole log when it fails.
build_preset() {
  local preset="$1"; shift
  local log="$AUTH_ROOT/build/$preset.log"
  mkdir -p "$AUTH_ROOT/build"
  if ! { (cd "$AUTH_ROOT" && cmake --preset "$preset") && cmake --build "$AUTH_ROOT/build/$preset" -j2 "$@"; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "build of preset $preset failed" >&2
    exit 1
  fi
}
