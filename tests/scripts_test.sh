#!/usr/bin/env bash
# The project's scripts as a user meets them: every benchmark script answers --help with its usage,
# the manual page fits 80 columns, and tools/install-deps.sh without root and without sudo names what is missing and exits 1.
set -uo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

for script in "$top"/bench/*.py; do
  output=$(cd "$top/bench" && python3 "$script" --help 2>&1)
  status=$?
  [ "$status" -eq 0 ] || fail "$(basename "$script") --help exits $status: $output"
  case "$output" in
    usage:*) ;;
    *) fail "$(basename "$script") --help prints no usage: ${output:0:200}" ;;
  esac
done

# install-deps.sh on a machine where every package is missing, as a user who is not root and has
# no sudo: a folder of stand-ins is the whole PATH.
fake=$(mktemp -d)
trap 'rm -rf "$fake"' EXIT
printf '#!/bin/sh\nexit 1\n' >"$fake/dpkg-query"
printf '#!/bin/sh\necho 1000\n' >"$fake/id"
printf '#!/bin/sh\necho "apt-get must not run" >&2; exit 99\n' >"$fake/apt-get"
chmod +x "$fake"/*
for tool in grep; do ln -s "$(command -v "$tool")" "$fake/$tool"; done
output=$(PATH="$fake" "$(command -v bash)" "$top/tools/install-deps.sh" program 2>&1)
status=$?
[ "$status" -eq 1 ] || fail "install-deps.sh without sudo exits $status, not 1: $output"
expected="install-deps: missing g++ cmake make libgmp-dev; as root, run: apt-get install g++ cmake make libgmp-dev"
[ "$output" = "$expected" ] || fail "install-deps.sh without sudo says: $output"

# The manual page fits a terminal of 80 columns, as man lays it out there.
if command -v groff >/dev/null; then
  widest=$(groff -t -man -Tutf8 -rLL=80n "$top/doc/phi.1" 2>/dev/null | sed 's/\x1b\[[0-9;]*m//g; s/.\x08//g' |
    python3 -c 'import sys; print(max((len(l.rstrip("\n")) for l in sys.stdin), default=0))')
  [ "$widest" -le 80 ] || fail "the manual page has a line of $widest columns at a width of 80"
fi

[ "$failures" -eq 0 ] && echo "scripts: all checks passed"
exit $((failures > 0))
