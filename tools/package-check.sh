#!/usr/bin/env bash
# Installs the release build into a temporary prefix, builds the Debian package, checks it with
# lintian (no error and no warning), unpacks it into a temporary folder and runs the installed and
# the unpacked phi with piped input, checking their listings. Quiet but for one line: its verdict,
# or what failed (with the output of the step that failed).
set -euo pipefail
cd "$(dirname "$0")/.."
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
log="$scratch/log"

fail() {
  echo "package-check: $*" >&2
  exit 1
}

# Runs the command quietly; on failure shows its output and fails with the words given first.
quietly() {
  local what=$1
  shift
  "$@" >"$log" 2>&1 || { cat "$log" >&2; fail "$what failed"; }
}

quietly "configuring the build" cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
quietly "building" cmake --build build -j "$(nproc)"
expected=$(head -c 1002 tests/data/phi-20000.txt)

# Fails unless the executable lists phi to 1000 places in a run answered with n.
checklisting() {  # what, executable
  local listing
  listing=$(printf '1000 n\n' | "$2" | sed -n 9p)
  [ "$listing" = "$expected" ] || fail "$1 listed '${listing:0:40}...', not phi to 1000 places"
}

# Fails unless the manual page at path is there and groff reads it without a warning.
checkmanual() {  # what, path
  [ -f "$2" ] || fail "$1 has no manual page"
  if command -v groff >/dev/null; then
    local warnings
    warnings=$(zcat "$2" | groff -ww -man -z 2>&1)
    [ -z "$warnings" ] || fail "the manual page in $1 has warnings: $warnings"
  fi
}

quietly "installing" cmake --install build --prefix "$scratch/prefix"
[ -f "$scratch/prefix/bin/phi" ] || fail "the installation has no bin/phi"
checkmanual "the installation" "$scratch/prefix/share/man/man1/phi.1.gz"
checklisting "the installed phi" "$scratch/prefix/bin/phi"

command -v lintian >/dev/null || fail "lintian is not installed (apt-get install lintian)"
rm -f build/phi_*.deb
(cd build && quietly "cpack" cpack -G DEB)
deb=$(ls build/phi_*.deb)
dpkg-deb -f "$deb" Depends | grep -q 'libgmp10' || fail "$deb does not depend on libgmp10"
lintian --fail-on error,warning "$deb" >"$log" 2>&1 || true
tags=$(grep -E '^[EW]: ' "$log" || true)
[ -z "$tags" ] || fail "lintian finds in $(basename "$deb"):"$'\n'"$tags"
dpkg -x "$deb" "$scratch/unpacked"
checkmanual "$(basename "$deb")" "$scratch/unpacked/usr/share/man/man1/phi.1.gz"
checklisting "the packaged phi" "$scratch/unpacked/usr/bin/phi"
echo "package-check: $(basename "$deb") passes lintian, depends on $(dpkg-deb -f "$deb" Depends), and the installed and packaged phi list phi to 1000 places"
