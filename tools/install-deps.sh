#!/usr/bin/env bash
# Installs, from Debian's packages, whatever of the build's prerequisites the machine lacks.
set -euo pipefail
needed=(cmake g++ make libgmp-dev libgtest-dev libbenchmark-dev dpkg-dev groff-base bc python3)
missing=()
for package in "${needed[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -q "${missing[@]}"
fi
