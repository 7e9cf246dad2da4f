#!/usr/bin/env bash
# Ardour headless plays the instrument: a session recorded from a JACK MIDI
# port (record.lua), notes and a master-level automation added (edit.lua),
# exported twice by ardour7-export, each export opening the saved session
# and the plug-in's saved state afresh.  The exports must be identical, at
# the key's pitch, with the automation heard.  With `vst3` the VST3 plays
# the region instead of the LV2.
# usage: ardour-plays.sh BUILD_BIN TESTS_DIR [vst3]
# exit: 0 passed, 3 the exports differ in a way not known of the host (the
# plug-in may be at fault), 1 anything else (the host may be)
set -euo pipefail
bin=$(realpath "$1")
here=$(realpath "$2")
format=${3:-lv2}
work=$(mktemp -d)
pids=()
cleanup() {
  stop_jack
  rm -rf "$work"
}
trap cleanup EXIT
# Ardour's settings, plug-in caches and scan logs stay in the scratch folder.
export HOME="$work" XDG_CONFIG_HOME="$work/.config" XDG_CACHE_HOME="$work/.cache"
mkdir -p "$work/lv2" "$work/vst3" "$XDG_CONFIG_HOME/ardour7"
# Ardour automates only the first limit-n-automatables parameters of a
# plug-in (512 by default); the VST3's own come after DPF's 2 080 hidden
# MIDI-controller parameters, so the VST3 run raises the limit, as a user
# of the VST3 in Ardour must (Preferences > Plugins).
if [[ $format == vst3 ]]; then
  cat >"$XDG_CONFIG_HOME/ardour7/config" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="limit-n-automatables" value="4096"/>
  </Config>
</Ardour>
EOF
fi
ln -s "$bin/plovex-scansyn.lv2" "$work/lv2/"
ln -s "$bin/plovex-scansyn.vst3" "$work/vst3/"
export LV2_PATH="$work/lv2:/usr/lib/lv2" VST3_PATH="$work/vst3" ARDOUR_TEST_SESSION="$work/sess"
# Recording only makes the session (its notes are replaced below), so it
# gets three tries: headless Ardour's JACK client has lost its server in the
# middle of a recording (the server's log is printed).
source "$here/../jack-port.sh"  # wait_port
record() {
  local n=$1
  rm -rf "$ARDOUR_TEST_SESSION"
  export JACK_DEFAULT_SERVER="plovex-ardour-$$-$n"
  # A long client timeout (-t, ms): Ardour sets a session up inside its
  # first callbacks, and the default timeout has closed the server under it.
  jackd -n "$JACK_DEFAULT_SERVER" -p 64 -t 10000 --no-realtime -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
  pids+=($!)
  wait_port system:playback_1 || { stop_jack; echo "ardour-plays: the JACK server shows no ports" >"$work/record.log"; return 1; }
  jack_midiseq seq 48000 0 69 24000 >"$work/seq.log" 2>&1 &
  pids+=($!)
  wait_port seq:out || { stop_jack; echo "ardour-plays: the sequencer's port did not come" >"$work/record.log"; return 1; }
  timeout 120 ardour7-lua "$here/record.lua" >"$work/record.log" 2>&1 || true
  stop_jack
  grep -q "ardour-test: recorded" "$work/record.log"
}
stop_jack() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; wait "${pids[i]}" 2>/dev/null || true; done
  pids=()
}
recorded=false
for n in 1 2 3; do
  if record "$n"; then recorded=true; break; fi
  echo "ardour-plays: recording, try $n, failed:"; cat "$work/record.log" "$work/jackd.log"
done
$recorded || { echo "ardour-plays: recording failed three times"; exit 1; }
if [[ $format == vst3 ]]; then
  # Ardour finds a VST3 only through its scanner's cache.
  LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 60 /usr/lib/ardour7/ardour-vst3-scanner -f "$work/vst3/plovex-scansyn.vst3" >"$work/scan.log" 2>&1
  rm -f "$XDG_CONFIG_HOME/ardour7/plugin_metadata/scan_log"
  export ARDOUR_TEST_VST3=1
fi
timeout 120 ardour7-lua "$here/edit.lua" >"$work/edit.log" 2>&1 || true
grep -q "ardour-test: edited" "$work/edit.log" || { echo "ardour-plays: editing failed"; cat "$work/edit.log"; exit 1; }
for n in 1 2; do
  timeout 120 ardour7-export -o "$work/e$n.wav" "$work/sess" t >"$work/export$n.log" 2>&1 || { cat "$work/export$n.log"; exit 1; }
done
# A difference of the host's known kinds may get another try (exit 1); any
# other may be the plug-in's (exit 3), and the two exports and their logs
# are kept in ARDOUR_TEST_KEEP, when set, to be looked at.
python3 "$here/differ.py" "$work/e1.wav" "$work/e2.wav" || {
  rc=$?
  echo "ardour-plays: the two exports differ"
  if [[ $rc != 2 && -n ${ARDOUR_TEST_KEEP:-} ]]; then
    kept="$ARDOUR_TEST_KEEP/$(date +%Y%m%d-%H%M%S)-$$"
    mkdir -p "$kept" && cp "$work"/e[12].wav "$work"/export[12].log "$kept/" && echo "ardour-plays: kept in $kept"
  fi
  exit $((rc == 2 ? 1 : 3))
}
echo "ardour-plays: the two exports are identical"
grep -rq "urn:distrho:state" "$work/sess/plugins" || [[ $format == vst3 ]] || { echo "ardour-plays: the session holds no plug-in state"; exit 1; }
python3 "$here/../pitch.py" "$work/e1.wav" 442.86 0.01
python3 "$here/check.py" "$work/e1.wav"
