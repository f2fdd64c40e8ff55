#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer and runs each for a bounded
# time (default 60 s) over a copy of its committed corpus. Each target's full
# output goes to build-fuzz/<target>.log, an input that fails to
# build-fuzz/<target>-crash-*; the summary lines are printed.
#   fuzz/run.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
seconds=${1:-60}
shift || true
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUELLMARK_FUZZ=ON -DQUELLMARK_BENCH=OFF >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/fuzz_*.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi
ninja -C build-fuzz -j "${QUELLMARK_JOBS:-6}" "${targets[@]}"
export QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0
failed=0
for t in "${targets[@]}"; do
  work=$(mktemp -d)
  cp fuzz/corpus/"$t"/* "$work"/ 2>/dev/null || true
  log=build-fuzz/"$t".log
  status=0
  build-fuzz/"$t" -max_total_time="$seconds" -max_len=65536 -print_final_stats=1 \
    -artifact_prefix=build-fuzz/"$t"- "$work" >"$log" 2>&1 || status=$?
  runs=$(grep -a -o 'stat::number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*$' || echo 0)
  if [ "$status" -ne 0 ]; then
    failed=1
    echo "== $t: FAILED after $runs runs (see $log)"
    grep -a -E '^(==[0-9]+== ERROR|SUMMARY|.*: ")' "$log" | head -5 || true
  else
    echo "== $t: $runs runs in $seconds s, no failure"
  fi
  rm -rf "$work"
done
exit $failed
