#!/usr/bin/env bash
# Installs the Debian packages the project builds, tests and renders with;
# with --tests also those only the test suites use (a headless browser and
# its driver for the view page's tests; jalv, Ardour and a virtual X server
# for the plug-in's).  It says what it will install first.  Where there is no apt-get (or no way
# to become root), it prints the packages to install by hand and returns 0,
# so that a command chain such as `bash scripts/setup.sh && cmake ...` goes on.
set -euo pipefail
packages=(
  build-essential clang libclang-rt-14-dev cmake pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libsndfile1-dev libtomlplusplus-dev libcli11-dev libfmt-dev libpng-dev libeigen3-dev libspectra-dev
  python3   # scripts/stability.py, scripts/partials.py, scripts/drift.py (standard library only)
  jackd2 libjack-jackd2-dev
  libsamplerate0-dev   # sound files and inputs at another rate
  libebur128-dev       # render --loudness
  libcpp-httplib-dev   # plovex play --view: the live page's server
  libspectra-dev   # the view page's layout of large networks
  dpf-source lv2-dev liblilv-dev sordi   # the plug-in (DPF), its LV2 tests through lilv, lv2_validate
)
# Only the tests need these; a render never waits for them.
test_packages=(
  chromium chromium-driver python3-selenium   # tests/view: the view page in headless Chromium
  jalv ardour xvfb   # tests/plugin: the plug-in in real hosts and its editor
)
case "${1:-}" in
  --tests) packages+=("${test_packages[@]}") ;;
  "") ;;
  *) echo "usage: setup.sh [--tests]   (--tests: also the packages only the test suites use)" >&2; exit 2 ;;
esac

by_hand() {
  echo "setup.sh: $1; install these by hand (Debian names; other systems call them alike):"
  echo "  ${packages[*]}"
  echo "setup.sh: going on; the build stops with the name of anything still missing."
  exit 0
}

command -v dpkg-query >/dev/null 2>&1 && command -v apt-get >/dev/null 2>&1 || by_hand "this system has no apt-get"

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]} == 0)); then
  echo "setup.sh: every package is installed"
  exit 0
fi

sudo=""
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null 2>&1 || { packages=("${missing[@]}"); by_hand "not root and no sudo"; }
  sudo="sudo"
fi
echo "setup.sh: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt=(apt-get install -y -o DPkg::Lock::Timeout=900)
$sudo "${apt[@]}" "${missing[@]}" || { $sudo apt-get update && $sudo "${apt[@]}" "${missing[@]}"; }
