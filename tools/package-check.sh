#!/usr/bin/env bash
# Installs the release build into a temporary prefix, builds the Debian package, lists it, unpacks
# it into a temporary folder and runs the unpacked phi with piped input, checking its listing.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" >/dev/null
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
expected=$(head -c 1002 tests/data/phi-20000.txt)

# The listing line of a run of 1000 places by the given executable, answered with n.
listing_of() { printf '1000 n\n' | "$1" | sed -n 9p; }

check() {  # what, actual
  if [ "$2" != "$expected" ]; then
    echo "package-check: $1 listed '${2:0:40}...', not phi to 1000 places" >&2
    exit 1
  fi
  echo "package-check: $1 lists phi to 1000 places"
}

cmake --install build --prefix "$scratch/prefix" >/dev/null
for installed in bin/phi share/man/man1/phi.1; do
  [ -f "$scratch/prefix/$installed" ] || { echo "package-check: install left no $installed" >&2; exit 1; }
done
check "the installed phi" "$(listing_of "$scratch/prefix/bin/phi")"

(cd build && cpack -G DEB >/dev/null)
deb=$(ls build/phi_*.deb)
dpkg-deb -c "$deb"
dpkg-deb -f "$deb" Depends | grep -q 'libgmp10' || { echo "package-check: $deb does not depend on libgmp10" >&2; exit 1; }
echo "package-check: $(basename "$deb") depends on: $(dpkg-deb -f "$deb" Depends)"
dpkg -x "$deb" "$scratch/unpacked"
[ -f "$scratch/unpacked/usr/share/man/man1/phi.1" ] || { echo "package-check: no manual page in $deb" >&2; exit 1; }
if command -v groff >/dev/null; then
  warnings=$(groff -ww -man -z "$scratch/unpacked/usr/share/man/man1/phi.1" 2>&1)
  [ -z "$warnings" ] || { echo "package-check: the manual page has warnings: $warnings" >&2; exit 1; }
fi
check "the packaged phi" "$(listing_of "$scratch/unpacked/usr/bin/phi")"
