#!/usr/bin/env bash
# Starts a virtual X server of its own, opens the editor on it and takes the
# screenshot (plugin_editor_shot), then stops the server.
# usage: editor-shot.sh EDITOR_SHOT PLUGIN.clap OUT.png
set -euo pipefail
work=$(mktemp -d)
for n in $(seq 90 140); do [[ -e /tmp/.X$n-lock ]] || break; done
Xvfb ":$n" -screen 0 640x480x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$n ]] && break; sleep 0.1; done
DISPLAY=":$n" HOME="$work" "$1" "$2" "$3"
