#!/usr/bin/env bash
# Builds the fuzz targets, runs every regression input once, then fuzzes each
# target for a bounded time.  Fails on any crash, sanitizer report, leak,
# timeout or memory blow-up; what was found is left in BUILD/fuzz-artifacts.
#
#   fuzz/run.sh [BUILD]                     (default build-fuzz)
#   PLOVEX_FUZZ_SECONDS=3600 fuzz/run.sh    one hour a target
#   PLOVEX_FUZZ_TARGETS="render matrix" fuzz/run.sh
#   PLOVEX_FUZZ_SLOW=1 fuzz/run.sh          also the regression inputs that take long
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-fuzz}
seconds=${PLOVEX_FUZZ_SECONDS:-60}
targets=${PLOVEX_FUZZ_TARGETS:-patch render matrix tables soundin midi}
jobs=$(nproc 2>/dev/null || echo 2)
((jobs > 6)) && jobs=6

clangxx=$(command -v clang++ || command -v clang++-14)
clangc=$(command -v clang || command -v clang-14)
CC="$clangc" CXX="$clangxx" cmake -S . -B "$build" -DPLOVEX_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPLOVEX_BUILD_TESTS=OFF -DPLOVEX_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target fuzz_all

work=$(cd "$build" && pwd)/fuzz-work
artifacts=$(cd "$build" && pwd)/fuzz-artifacts
rm -rf "$work" && mkdir -p "$work/tmp" "$artifacts"
bash fuzz/make-regress.sh "$work"
# The targets' scratch folders go under the build tree, not /tmp.
export TMPDIR="$work/tmp"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Per input: 10 s and 2 GiB at most (a patch may ask for 128 MiB tables).
limits=(-timeout=10 -rss_limit_mb=2048 -artifact_prefix="$artifacts/")

declare -A max_len=([patch]=16384 [render]=16384 [matrix]=4096 [tables]=4096 [soundin]=8192 [midi]=8192)
declare -A dict=([patch]=fuzz/patch.dict [render]=fuzz/patch.dict [matrix]=fuzz/matrix.dict [midi]=fuzz/midi.dict)

for t in $targets; do
  bin="$build/bin/fuzz_$t"
  # Every regression input once; the big ones get a longer time.
  inputs=()
  folders=("fuzz/regress/$t" "$work/regress/$t")
  [[ -n ${PLOVEX_FUZZ_SLOW:-} ]] && folders+=("$work/slow/$t")
  for d in "${folders[@]}"; do
    [[ -d $d ]] && while IFS= read -r -d '' f; do inputs+=("$f"); done < <(find "$d" -type f -print0 | sort -z)
  done
  if ((${#inputs[@]})); then
    echo "fuzz: $t: ${#inputs[@]} regression inputs"
    "$bin" "${limits[@]}" -timeout=60 "${inputs[@]}" 2>"$work/$t-regress.log" || {
      tail -n 60 "$work/$t-regress.log" >&2
      echo "fuzz: $t: a regression input failed" >&2
      exit 1
    }
  fi
  # Then fuzz, from the seeds and what earlier runs in this build found.
  mkdir -p "$build/fuzz-corpus/$t"
  extra=()
  [[ -n ${dict[$t]:-} ]] && extra+=(-dict="${dict[$t]}")
  echo "fuzz: $t: fuzzing for $seconds s"
  "$bin" "${limits[@]}" -max_total_time="$seconds" -max_len="${max_len[$t]}" -print_final_stats=1 "${extra[@]}" \
    "$build/fuzz-corpus/$t" "fuzz/corpus/$t" 2>"$work/$t-fuzz.log" || {
    tail -n 80 "$work/$t-fuzz.log" >&2
    echo "fuzz: $t: the fuzzer found a fault (input in $artifacts)" >&2
    exit 1
  }
  grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$work/$t-fuzz.log" | sed "s/^/fuzz: $t: /"
done
rm -rf "$work/tmp"
