#!/usr/bin/env bash
# The summary benchmark (bench/run.sh --only summary_bench runs it): the
# archive of FARMERS farmers with its amounts spelled as officers type them
# and the copy of the same rows with the amounts as numbers
# (bench/summary_data.sh, made once per size in SUMMARY_DIR, default
# BUILD/summary-data-FARMERS), then summary_bench on the file; with
# --server on a throw-away PostgreSQL server (scripts/pg-test-cluster.sh,
# stopped at the end, also on failure) instead: the archive copied onto it
# by `quellmark-db copy`, the copy of numbers into a database of its own on
# the same server (table 金额, float8 columns, an index of the shape of
# the archive's 农户_金额), both vacuumed and analyzed as autovacuum would
# within a minute of the load, then summary_bench on them.
#
#   bench/summary.sh BUILD FARMERS DEPARTMENTS RESULTS [--server] [benchmark arguments]
#
# Results: RESULTS/summary_bench.{json,txt} (the file), summary_bench_server.{json,txt}.
set -uo pipefail
cd "$(dirname "$0")/.."
build=$1
farmers=$2
departments=$3
results=$4
shift 4
server=
if [ "${1:-}" = --server ]; then
  server=1
  shift
fi
tool="$build/quellmark-db"
data=${SUMMARY_DIR:-$build/summary-data-$farmers}
mkdir -p "$results" || exit 1

echo "== summary benchmark databases: $farmers farmers, $departments departments: $data"
made=$(bash bench/summary_data.sh "$tool" "$data" "$farmers" "$departments") || exit 1
echo "   $(echo "$made" | tail -1), $(du -h "$data/Data.mdb" | cut -f1) + $(du -h "$data/numbers.db" | cut -f1)"

if [ -z "$server" ]; then
  echo "== summary_bench on the file (load $(cut -d' ' -f1-3 /proc/loadavg))"
  "$build/summary_bench" "$data/Data.mdb" "$data/numbers.db" --benchmark_color=false --benchmark_out="$results/summary_bench.json" \
    --benchmark_out_format=json "$@" 2>&1 | tee "$results/summary_bench.txt"
  exit "${PIPESTATUS[0]}"
fi

pg_dir=$(mktemp -d /tmp/qpg-summary.XXXXXX) || exit 1
work=$(mktemp -d /tmp/qpg-summary-csv.XXXXXX) || exit 1
cleanup() {
  bash scripts/pg-test-cluster.sh stop "$pg_dir"
  rm -rf "$work"
}
trap cleanup EXIT
base=$(bash scripts/pg-test-cluster.sh start "$pg_dir") || exit 1
conninfo() { echo "${base/dbname=postgres/dbname=$1}"; }
q() { psql -X -q -v ON_ERROR_STOP=1 "$(conninfo "$1")" "${@:2}"; }

echo "== the archive and the copy of numbers onto the server (load $(cut -d' ' -f1-3 /proc/loadavg))"
SECONDS=0
q postgres -c "create database archive" -c "create database numbers" || exit 1
"$tool" copy "$data/Data.mdb" "$(conninfo archive)" >/dev/null || { echo "summary.sh: quellmark-db copy failed" >&2; exit 1; }
sqlite3 -csv "$data/numbers.db" "select * from 金额 order by rowid" >"$work/numbers.csv" || exit 1
q numbers <<SQL || exit 1
create table 金额 (隶属部门 bigint, 家庭人口 float8, "承包土地(亩)" float8, 核定借款额度 float8, "欠信用社贷(万元)" float8,
                   "民间借贷(万元)" float8, "收入(元)1" float8, "收入(元)2" float8);
\copy 金额 from '$work/numbers.csv' csv
create index 金额_部门 on 金额 (隶属部门) include (家庭人口, "承包土地(亩)", 核定借款额度, "欠信用社贷(万元)",
                   "民间借贷(万元)", "收入(元)1", "收入(元)2");
SQL
q archive -c "vacuum analyze" && q numbers -c "vacuum analyze" || exit 1
rm -f "$work/numbers.csv"
echo "   in $SECONDS s"

echo "== summary_bench on the server (load $(cut -d' ' -f1-3 /proc/loadavg))"
"$build/summary_bench" "$(conninfo archive)" "$(conninfo numbers)" --benchmark_color=false \
  --benchmark_out="$results/summary_bench_server.json" --benchmark_out_format=json "$@" 2>&1 | tee "$results/summary_bench_server.txt"
exit "${PIPESTATUS[0]}"
