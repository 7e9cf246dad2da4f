#!/usr/bin/env bash
# Installs the Debian packages the project builds, tests and renders with.
set -euo pipefail
packages=(
  build-essential clang libclang-rt-14-dev cmake pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libsndfile1-dev libtomlplusplus-dev libcli11-dev libfmt-dev libpng-dev libeigen3-dev
  python3   # scripts/stability.py and scripts/partials.py (standard library only)
  jackd2 libjack-jackd2-dev libsmf-dev
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [[ $(id -u) -ne 0 ]] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get install -y "${missing[@]}" || { $sudo apt-get update && $sudo apt-get install -y "${missing[@]}"; }
fi
