#!/usr/bin/env bash
# jalv, a real LV2 host, runs the plug-in on a JACK server of its own (the
# dummy driver: no sound card); jack_midiseq plays A4 for half of every
# second and jack_rec records the outputs.  The first patch (keyboard and
# knobs) sounds A4 with its pitch bend at rest: 440 Hz × 1.0065.
# (A long client time-out, -t: a loaded machine must not make the server
# drop the host.)
# usage: jalv-plays.sh BUNDLE PITCH_SCRIPT
set -euo pipefail
bundle=$1
pitch=$2
work=$(mktemp -d)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; wait "${pids[i]}" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/lv2"
ln -s "$bundle" "$work/lv2/"
export JACK_DEFAULT_SERVER="plovex-jalv-$$" LV2_PATH="$work/lv2:/usr/lib/lv2" HOME="$work"
jackd -n "$JACK_DEFAULT_SERVER" -p 32 -t 10000 --no-realtime -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
pids+=($!)
source "$(dirname "${BASH_SOURCE[0]}")/jack-port.sh"
wait_for() {  # a JACK port by name, or the logs of what did not make it
  wait_port "$1" && return 0
  echo "jalv-plays: no port $1"; cat "$work"/*.log; return 1
}
wait_for system:playback_1
mkfifo "$work/in"
jalv -x -n dut urn:plovex:scansyn <"$work/in" >"$work/jalv.log" 2>&1 &
pids+=($!)
exec 3>"$work/in"  # holds jalv's input open while it runs
wait_for dut:lv2_audio_out_1
jack_midiseq seq 48000 0 69 24000 >"$work/seq.log" 2>&1 &
pids+=($!)
wait_for seq:out
timeout -k 1 10 jack_connect seq:out dut:lv2_events_in
jack_rec -f "$work/out.wav" -d 2 dut:lv2_audio_out_1 dut:lv2_audio_out_2 >"$work/rec.log" 2>&1
grep "plovex-scansyn" "$work/jalv.log" || true
python3 "$pitch" "$work/out.wav" 442.86 0.01
