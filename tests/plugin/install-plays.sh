#!/usr/bin/env bash
# `cmake --install` of the plug-ins into a scratch root, then jalv plays the
# installed LV2: the module and the factory patches are found beside the
# installed binary, not in the build tree.
# usage: install-plays.sh BUILD_DIR TESTS_DIR
set -euo pipefail
build=$1
here=$2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
DESTDIR="$root" cmake --install "$build" --component plugins >"$root/install.log"
bundle=$(find "$root" -type d -name plovex-scansyn.lv2 | head -1)
[[ -n $bundle && -f $bundle/libscansyn.so && -d $bundle/presets ]] || { echo "install-plays: no bundle installed"; cat "$root/install.log"; exit 1; }
find "$root" -name plovex-scansyn.clap | grep -q . || { echo "install-plays: no CLAP installed"; exit 1; }
find "$root" -path '*plovex-scansyn.vst3/Contents/x86_64-linux/plovex-scansyn.so' | grep -q . || { echo "install-plays: no VST3 installed"; exit 1; }
bash "$here/jalv-plays.sh" "$bundle" "$here/pitch.py"
