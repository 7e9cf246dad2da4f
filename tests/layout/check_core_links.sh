#!/usr/bin/env bash
# A program built from the performing core alone needs neither libpng nor
# the audio-file writer, and still plays a patch.
# usage: check_core_links.sh PROBE MODULE PATCH
set -euo pipefail
probe=$1 module=$2 patch=$3
needed=$(readelf -d "$probe" | grep NEEDED || true)
echo "$needed"
if grep -qi png <<<"$needed"; then echo "FAIL: the core needs libpng"; exit 1; fi
symbols=$(nm -C "$probe")
for s in AudioWriter png_ sf_write sf_writef writeGraphPictures ReportPrinter Progress::; do
  if grep -q "$s" <<<"$symbols"; then echo "FAIL: the core carries $s"; exit 1; fi
done
out=$("$probe" "$patch" "$module")
echo "$out"
peak=$(sed -n 's/.* peak //p' <<<"$out")
python3 -c "import sys; sys.exit(0 if float('$peak') > 0.01 else 1)" || { echo "FAIL: the core played silence"; exit 1; }
