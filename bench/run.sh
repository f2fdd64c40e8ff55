#!/usr/bin/env bash
# Builds Quellmark optimised, makes the benchmark archive of the asked size
# once (every column filled, departments on five levels) and keeps it for the
# next run of the same size, then runs every benchmark against its baseline
# in the same run; each program prints its ratios against the targets and
# leaves its figures in build-perf/results/<farmers>/ (Google Benchmark JSON,
# import_bench's text), which bench/plot.py reads.
#
#   bench/run.sh [--farmers N] [--departments M] [--only LIST] [benchmark arguments]
#   bench/run.sh --server [--farmers N] [benchmark arguments]
#
#   --server          on a throw-away PostgreSQL server instead (bench/server.sh):
#                     the archive copied onto it by quellmark-db copy against
#                     psql \copy, then ui_bench on it; results/<N>/server_copy.txt,
#                     ui_bench_server.{json,txt}
#   --farmers N       the archive's farmers (default 100000)
#   --departments M   its departments (default N/100 up to 100,000 farmers,
#                     N/200 above, at least 1,000 there: 5,000 at a million)
#   --only LIST       comma-separated: ui_bench,startup_bench,export_bench,backup_bench,import_bench,
#                     print_bench, summary_bench (the others' results of that size are kept); summary_bench
#                     is run only when named: the summary of the whole company by 下级部门
#                     against the grouped sum() over numbers (bench/summary.sh: its own archive,
#                     the amounts respelled, in SUMMARY_DIR, default BUILD/summary-data-<N>),
#                     with --server on a server of its own instead of the rest
#                     (export_bench above 65,535 farmers also exports every
#                     farmer of the archive: export_all.{json,txt})
#   BUILD=<dir>       the build folder (default build-perf); JOBS=<n> for ninja
#
# Other arguments go to each Google Benchmark program (for example
# --benchmark_repetitions=3 --benchmark_report_aggregates_only=true).
#
# The archive is build-perf/bench-data-<N>/Data.mdb, made by bench/archive.sh:
# used again only when its stamp (written after the generator succeeded)
# names the same farmers, departments, quellmark-db version and generator
# sources, and the file holds that many farmers and departments; otherwise it
# is made anew. Delete build-perf/bench-data-*/ when done: about 2 GB at a
# million farmers.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build-perf}
jobs=${JOBS:-6}
export QT_QPA_PLATFORM=offscreen

farmers=100000
departments=
only=ui_bench,startup_bench,export_bench,backup_bench,import_bench,print_bench
server=
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --farmers) farmers=${2:?--farmers needs a number}; shift 2 ;;
    --farmers=*) farmers=${1#*=}; shift ;;
    --departments) departments=${2:?--departments needs a number}; shift 2 ;;
    --departments=*) departments=${1#*=}; shift ;;
    --only) only=${2:?--only needs a list}; shift 2 ;;
    --only=*) only=${1#*=}; shift ;;
    --server) server=1; shift ;;
    *) args+=("$1"); shift ;;
  esac
done
case "$farmers" in ''|*[!0-9]*) echo "run.sh: --farmers takes a whole number" >&2; exit 2 ;; esac
if [ -z "$departments" ]; then
  if [ "$farmers" -le 100000 ]; then departments=$(( farmers / 100 ))
  else departments=$(( farmers / 200 )); [ "$departments" -lt 1000 ] && departments=1000
  fi
  [ "$departments" -lt 1 ] && departments=1
fi
case "$departments" in ''|*[!0-9]*) echo "run.sh: --departments takes a whole number" >&2; exit 2 ;; esac
wanted() { case ",$only," in *",$1,"*) return 0 ;; *) return 1 ;; esac; }

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUELLMARK_BENCH=ON >/dev/null || exit 1
if [ "$only" = summary_bench ]; then
  ninja -C "$build" -j "$jobs" quellmark-db summary_bench || exit 1
  case "$build" in /*) buildpath=$build ;; *) buildpath=$PWD/$build ;; esac
  results="$buildpath/results/$farmers"
  mkdir -p "$results"
  echo "$(date -u '+%Y-%m-%d %H:%M UTC') farmers $farmers departments $departments cores $(nproc)" \
    "load $(cut -d' ' -f1-3 /proc/loadavg) commit $(git rev-parse --short HEAD 2>/dev/null)$(git diff --quiet HEAD 2>/dev/null ||
      echo +changes) ran summary_bench${server:+ server}" >>"$results/run.txt"
  bash bench/summary.sh "$build" "$farmers" "$departments" "$results" ${server:+--server} "${args[@]}"
  exit $?
fi
if [ -n "$server" ]; then
  ninja -C "$build" -j "$jobs" quellmark-db ui_bench load_bench || exit 1
else
  ninja -C "$build" -j "$jobs" quellmark-db ui_bench startup_bench login_probe minimal_window xls_bench \
    import_bench backup_bench print_bench $(ninja -C "$build" -t targets all 2>/dev/null | grep -o '^export_bench:' | tr -d ':') || exit 1
fi

# ---- the archive, made once per size (bench/archive.sh says when it is kept)
# BUILD may be given as a relative or an absolute folder.
case "$build" in /*) buildpath=$build ;; *) buildpath=$PWD/$build ;; esac
data="$buildpath/bench-data-$farmers"
db="$data/Data.mdb"
echo "== benchmark archive: $farmers farmers, $departments departments: $db"
made=$(bash bench/archive.sh "$build/quellmark-db" "$data" "$farmers" "$departments") || exit 1
echo "   $made, $(du -h "$db" | cut -f1)"
export QUELLMARK_BENCH_DIR="$data"

results="$buildpath/results/$farmers"
mkdir -p "$results"
if [ -n "$server" ]; then
  echo "$(date -u '+%Y-%m-%d %H:%M UTC') farmers $farmers departments $departments cores $(nproc)" \
    "load $(cut -d' ' -f1-3 /proc/loadavg) commit $(git rev-parse --short HEAD 2>/dev/null)$(git diff --quiet HEAD 2>/dev/null ||
      echo +changes) ran server" >>"$results/run.txt"
  echo "== machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), $(date -u '+%Y-%m-%d %H:%M UTC')"
  bash bench/server.sh "$build" "$db" "$results" "${args[@]}"
  exit $?
fi
# What each run was made on: one line per run that runs anything.
wanted ui_bench || wanted startup_bench || wanted export_bench || wanted backup_bench || wanted import_bench ||
  wanted print_bench &&
  echo "$(date -u '+%Y-%m-%d %H:%M UTC') farmers $farmers departments $departments cores $(nproc)" \
    "load $(cut -d' ' -f1-3 /proc/loadavg) commit $(git rev-parse --short HEAD 2>/dev/null)$(git diff --quiet HEAD 2>/dev/null ||
      echo +changes) ran $only" >>"$results/run.txt"
echo "== machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "== results: $results"

status=0
for b in ui_bench startup_bench export_bench backup_bench; do
  wanted "$b" || continue
  [ -x "$build/$b" ] || continue
  echo "== $b"
  extra=()
  own=("${args[@]}")
  # Start-up takes 12 interleaved repetitions of its own: its runs are short
  # and the machine's load moves them most.
  if [ "$b" = startup_bench ]; then
    own=()
    for a in "${args[@]}"; do case "$a" in --benchmark_repetitions*) ;; *) own+=("$a") ;; esac; done
  fi
  # The .xls export writes at most 65,535 farmers: a smaller archive is
  # exported whole, a larger one stands for a sheet made to the format's limit.
  if [ "$b" = export_bench ] && [ "$farmers" -le 65535 ]; then
    extra=(env QUELLMARK_EXPORT_BENCH_DB="$db")
  fi
  "${extra[@]}" "$build/$b" --benchmark_color=false --benchmark_out="$results/$b.json" --benchmark_out_format=json \
    "${own[@]}" 2>&1 | tee "$results/$b.txt"
  [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
  # Above that, the .xlsx and CSV export of every farmer of the archive too
  # (export_all.*), one pass at a million (two minutes and more each way).
  if [ "$b" = export_bench ] && [ "$farmers" -gt 65535 ]; then
    echo "== export_bench on every farmer of the archive"
    own=()
    for a in "${args[@]}"; do
      case "$a" in --benchmark_repetitions*) [ "$farmers" -lt 1000000 ] && own+=("$a") ;; *) own+=("$a") ;; esac
    done
    env QUELLMARK_EXPORT_BENCH_DB="$db" "$build/$b" --benchmark_color=false --benchmark_out="$results/export_all.json" \
      --benchmark_out_format=json "${own[@]}" 2>&1 | tee "$results/export_all.txt"
    [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
  fi
done
if wanted import_bench; then
  echo "== import_bench"
  # Every farmer of the archive, exported to .xlsx and imported again; at a
  # million one pass (a few minutes each way), three below.
  reps=3
  [ "$farmers" -ge 1000000 ] && reps=1
  "$build/import_bench" "$reps" 2>&1 | tee "$results/import_bench.txt"
  [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
fi
if wanted print_bench; then
  # The print preview of the whole list: its first page and its whole read,
  # against the raw read of the list and the copy 打印 made before.
  echo "== print_bench"
  "$build/print_bench" 2>&1 | tee "$results/print_bench.txt"
  [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
fi
echo "== figures in $results; bench/plot.py draws docs/bench-scaling.svg from every size run"
exit $status
