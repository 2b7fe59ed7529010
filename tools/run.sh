#!/usr/bin/env bash
# Installs what building phi needs, builds the program alone (as needed) and starts it with the
# arguments given. Everything but phi's own output goes to standard error.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
bash "$top/tools/install-deps.sh" program
echo "run: building build/phi as needed (a minute or two the first time)" >&2
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
if ! { cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=Release &&
       cmake --build "$top/build" --target phi -j "$(nproc)"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "run: building phi failed" >&2
  exit 1
fi
rm -f "$log"
trap - EXIT
exec "$top/build/phi" "$@"
