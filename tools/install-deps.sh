#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the machine lacks of one set of prerequisites:
#   program  what building and running phi needs;
#   tests    that, and what the tests, benchmarks, manual-page and package checks use.
# Runs apt-get as root or through sudo, says what it installs, and does nothing when all is there;
# without either, names what is missing and the command to run as root, and exits 1.
set -euo pipefail
program=(g++ cmake make libgmp-dev)
tests=("${program[@]}" libgtest-dev libbenchmark-dev python3 bc time groff-base dpkg-dev file util-linux lintian)
case "${1:-tests}" in
  program) needed=("${program[@]}") ;;
  tests) needed=("${tests[@]}") ;;
  *) echo "usage: $0 [program|tests]" >&2; exit 2 ;;
esac
missing=()
for package in "${needed[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "install-deps: missing ${missing[*]}; as root, run: apt-get install ${missing[*]}" >&2
    exit 1
  fi
  sudo_cmd=(sudo)
fi
echo "install-deps: installing ${missing[*]}" >&2
"${sudo_cmd[@]}" apt-get update -q >&2
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
