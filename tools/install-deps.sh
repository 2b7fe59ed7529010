#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the machine lacks of one set of prerequisites:
#   program  what building and running phi needs;
#   tests    that, and what the tests, benchmarks, manual-page and package checks use; on amd64
#            also the cross-compiler, GMP and GoogleTest for arm64 and the emulator that runs them.
# Runs apt-get as root or through sudo, says what it installs, and does nothing when all is there;
# without either, names what is missing and the command to run as root, and exits 1.
set -euo pipefail
program=(g++ cmake make libgmp-dev)
tests=("${program[@]}" libgtest-dev libbenchmark-dev python3 bc time groff-base dpkg-dev file util-linux lintian gnuplot-nox)
arm64=(g++-aarch64-linux-gnu qemu-user-static libgmp-dev:arm64 libgtest-dev:arm64)
case "${1:-tests}" in
  program) needed=("${program[@]}") ;;
  tests)
    needed=("${tests[@]}")
    [ "$(dpkg --print-architecture)" != amd64 ] || needed+=("${arm64[@]}")
    ;;
  *) echo "usage: $0 [program|tests]" >&2; exit 2 ;;
esac
missing=()
for package in "${needed[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0
# arm64's packages come once dpkg takes that architecture.
addarm64=()
if printf '%s\n' "${missing[@]}" | grep -q ':arm64$' && ! dpkg --print-foreign-architectures | grep -qx arm64; then
  addarm64=(dpkg --add-architecture arm64)
fi
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    prefix=""
    [ ${#addarm64[@]} -eq 0 ] || prefix="${addarm64[*]} && apt-get update && "
    echo "install-deps: missing ${missing[*]}; as root, run: ${prefix}apt-get install ${missing[*]}" >&2
    exit 1
  fi
  sudo_cmd=(sudo)
fi
echo "install-deps: installing ${missing[*]}" >&2
[ ${#addarm64[@]} -eq 0 ] || "${sudo_cmd[@]}" "${addarm64[@]}" >&2
"${sudo_cmd[@]}" apt-get update -q >&2
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
