#!/usr/bin/env bash
# Builds Quellmark optimised, makes the benchmark database once (100,000
# farmers in 1,000 departments on five levels, every column filled), and runs
# every benchmark against its baseline in the same run; each program prints
# its ratios against the targets. Extra arguments go to each benchmark
# (for example --benchmark_repetitions=5).
#
#   bench/run.sh [benchmark arguments]       BUILD=<dir> (default build-perf)
set -uo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build-perf}
jobs=${JOBS:-6}
export QT_QPA_PLATFORM=offscreen

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUELLMARK_BENCH=ON >/dev/null || exit 1
ninja -C "$build" -j "$jobs" quellmark-db ui_bench startup_bench login_probe minimal_window xls_bench \
  import_bench backup_bench $(ninja -C "$build" -t targets all 2>/dev/null | grep -o '^export_bench:' | tr -d ':') || exit 1

data="$PWD/$build/bench-data"
rm -rf "$data"
mkdir -p "$data"
echo "== benchmark database: 100000 farmers, 1000 departments -> $data/Data.mdb"
"$build/quellmark-db" init --demo --farmers 100000 --departments 1000 "$data/Data.mdb" </dev/null >/dev/null || exit 1
export QUELLMARK_BENCH_DIR="$data"

echo "== machine: $(nproc) cores, $(date -u '+%Y-%m-%d %H:%M UTC')"
status=0
for b in ui_bench startup_bench export_bench backup_bench; do
  [ -x "$build/$b" ] || continue
  echo "== $b"
  "$build/$b" --benchmark_color=false "$@" || status=1
done
echo "== import_bench"
"$build/import_bench" 3 || status=1
exit $status
