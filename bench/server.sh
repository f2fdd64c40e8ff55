#!/usr/bin/env bash
# The benchmarks on a PostgreSQL server (bench/run.sh --server runs it):
# a throw-away server (scripts/pg-test-cluster.sh, stopped at the end, also
# on failure), the file benchmark archive copied onto it, then
#
#   - `quellmark-db copy` of the archive into an empty database, against
#     `psql \copy` of the same rows (every program table, from CSV files
#     written once before any timing) into an empty schema made by
#     `quellmark-db init --server` in one transaction, the farmers' department
#     triggers set aside as the copy sets them aside; REPS of each,
#     alternating, medians compared (target: at most 2 ×);
#   - ui_bench on the server's archive (--engine=postgresql), its baselines
#     through a raw libpq connection of its own;
#   - the copy back into a file against psql \copy out and sqlite3 .import
#     (bench/copy_out.sh);
#   - twenty programs' worth of searches, opens and saves at once against one
#     (bench/load_bench).
#
#   bench/server.sh BUILD ARCHIVE RESULTS [benchmark arguments]
#
# The server and its databases are made anew on every run (about 2 s for the
# server, and the copy being measured anyway makes the archive).
set -uo pipefail
cd "$(dirname "$0")/.."
build=$1
db=$2
results=$3
shift 3
reps=${REPS:-3}
tool="$build/quellmark-db"

pg_dir=$(mktemp -d /tmp/qpg-bench.XXXXXX) || exit 1
work=$(mktemp -d /tmp/qpg-bench-csv.XXXXXX) || exit 1
cleanup() {
  bash scripts/pg-test-cluster.sh stop "$pg_dir"
  rm -rf "$work"
}
trap cleanup EXIT
base=$(bash scripts/pg-test-cluster.sh start "$pg_dir") || exit 1
conninfo() { echo "${base/dbname=postgres/dbname=$1}"; }
q() { psql -X -q -v ON_ERROR_STOP=1 "$(conninfo "$1")" "${@:2}"; }

now() { date +%s%N; }
ms() { echo $(( ($2 - $1) / 1000000 )); }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# ---- the copy: the program's first run makes the archive the rest uses
echo "== copy of $db onto a server ($reps runs each, alternating; load $(cut -d' ' -f1-3 /proc/loadavg))"
program=()
baseline=()
for i in $(seq 1 "$reps"); do
  q postgres -c "create database copy_$i" || exit 1
  t0=$(now)
  "$tool" copy "$db" "$(conninfo "copy_$i")" >/dev/null || { echo "server.sh: quellmark-db copy failed" >&2; exit 1; }
  t1=$(now)
  program+=("$(ms "$t0" "$t1")")

  if [ "$i" -eq 1 ]; then
    # The CSV files, once: every table's columns but the generated ones, in
    # key order, from the first copy.
    : >"$work/copy.sql"
    tables=()
    while IFS=$'\t' read -r table columns; do
      tables+=("\"$table\"")
      q copy_1 -c "\\copy (select $columns from \"$table\" order by rowid) to '$work/$table.csv' csv" || exit 1
      echo "\\copy \"$table\" ($columns) from '$work/$table.csv' csv" >>"$work/copy.sql"
    done < <(q copy_1 -At -F $'\t' -c "
      select c.relname, string_agg(quote_ident(a.attname), ', ' order by a.attnum)
      from pg_class c join pg_attribute a on a.attrelid = c.oid
      where c.relnamespace = 'public'::regnamespace and c.relkind = 'r' and a.attnum > 0
        and not a.attisdropped and a.attgenerated = ''
      group by c.relname order by c.relname")
    {
      echo "alter table 农户详细资料 disable trigger 农户_部门存在_添加;"
      cat "$work/copy.sql"
      echo "alter table 农户详细资料 enable trigger 农户_部门存在_添加;"
    } >"$work/load.sql"
  fi

  q postgres -c "create database psql_$i" || exit 1
  echo pw | "$tool" init --server "$(conninfo "psql_$i")" >/dev/null || { echo "server.sh: init --server failed" >&2; exit 1; }
  q "psql_$i" -c "truncate $(IFS=,; echo "${tables[*]}")" || exit 1
  t0=$(now)
  q "psql_$i" -1 -f "$work/load.sql" || { echo "server.sh: psql \\copy failed" >&2; exit 1; }
  t1=$(now)
  baseline+=("$(ms "$t0" "$t1")")
  [ "$i" -gt 1 ] && q postgres -c "drop database copy_$i"
  q postgres -c "drop database psql_$i"
done
p=$(printf '%s\n' "${program[@]}" | median)
b=$(printf '%s\n' "${baseline[@]}" | median)
ratio=$(awk -v p="$p" -v b="$b" 'BEGIN { printf "%.3f", p / b }')
verdict=$(awk -v r="$ratio" 'BEGIN { print (r <= 2 ? "met" : "MISSED") }')
{
  echo "runs: quellmark-db copy ${program[*]} ms; psql \\copy ${baseline[*]} ms"
  printf '%-52s %12s %12s %8s %8s  %s\n' "target" "program ms" "baseline ms" "ratio" "limit" "result"
  printf '%-52s %12s %12s %8s %8s  %s\n' "C quellmark-db copy vs psql \\copy" "$p" "$b" "$ratio" "2.000" "$verdict"
} | tee "$results/server_copy.txt"
status=0
[ "$verdict" = met ] || status=1

# ---- the main window on the server's archive
# What the server's autovacuum does within a minute or so of a bulk load:
# the planner's figures and the visibility map (index-only scans), here at
# once so that every measurement below finds them.
q copy_1 -c "vacuum analyze" || exit 1
echo "== ui_bench on the server (load $(cut -d' ' -f1-3 /proc/loadavg))"
"$build/ui_bench" --engine=postgresql --conninfo="$(conninfo copy_1)" --benchmark_color=false \
  --benchmark_out="$results/ui_bench_server.json" --benchmark_out_format=json "$@" 2>&1 | tee "$results/ui_bench_server.txt"
[ "${PIPESTATUS[0]}" -eq 0 ] || status=1

bash bench/copy_out.sh "$build" "$(conninfo copy_1)" "$results" || status=1
echo "== load_bench: twenty programs at once (load $(cut -d' ' -f1-3 /proc/loadavg))"
"$build/load_bench" "$(conninfo copy_1)" 2>&1 | tee "$results/load_bench.txt"
[ "${PIPESTATUS[0]}" -eq 0 ] || status=1
exit $status
