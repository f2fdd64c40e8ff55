#!/usr/bin/env bash
# A server's archive copied into a new file (`quellmark-db copy CONNINFO
# FILE`, what 备份 and `quellmark-db backup` of a server do) against the
# plain way: every program table written out by `psql \copy` to CSV and read
# into a file holding only the tables (schema.sql's CREATE TABLE statements,
# no index, trigger or text index) by `sqlite3 .import`. REPS of each,
# alternating, medians compared (target: at most 2 ×).
#
#   bench/copy_out.sh BUILD CONNINFO RESULTS
set -uo pipefail
cd "$(dirname "$0")/.."
build=$1
conninfo=$2
results=$3
reps=${REPS:-3}
tool="$build/quellmark-db"
work=$(mktemp -d /tmp/qpg-copy-out.XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT
q() { psql -X -q -v ON_ERROR_STOP=1 "$conninfo" "$@"; }
now() { date +%s%N; }
ms() { echo $(( ($2 - $1) / 1000000 )); }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# The tables of a file archive, nothing else: the baseline's target.
echo pw | "$tool" init --no-lists "$work/shape.mdb" >/dev/null || exit 1
sqlite3 "$work/shape.mdb" "select sql || ';' from sqlite_master where type = 'table' and name not like 'sqlite_%'
  and name not like '农户文本%'" >"$work/tables.sql" || exit 1

echo "== server → file copy ($reps runs each, alternating; load $(cut -d' ' -f1-3 /proc/loadavg))"
program=()
baseline=()
for i in $(seq 1 "$reps"); do
  t0=$(now)
  "$tool" copy "$conninfo" "$work/copy_$i.mdb" >/dev/null || { echo "copy_out.sh: quellmark-db copy failed" >&2; exit 1; }
  t1=$(now)
  program+=("$(ms "$t0" "$t1")")
  rm -f "$work/copy_$i.mdb"

  sqlite3 "$work/plain_$i.mdb" <"$work/tables.sql" || exit 1
  : >"$work/import.sql"
  t0=$(now)
  # Every table's columns as the file declares them (the row key is the
  # file's own), in row-key order.
  while IFS= read -r table; do
    columns=$(sqlite3 "$work/shape.mdb" "select group_concat('\"' || name || '\"', ', ') from pragma_table_info('$table')")
    q -c "\\copy (select $columns from \"$table\" order by rowid) to '$work/$table.csv' csv" || exit 1
    echo ".import --csv '$work/$table.csv' \"$table\"" >>"$work/import.sql"
  done < <(sqlite3 "$work/shape.mdb" "select name from sqlite_master where type = 'table' and name not like 'sqlite_%'
    and name not like '农户文本%' order by name")
  { echo "begin;"; cat "$work/import.sql"; echo "commit;"; } | sqlite3 "$work/plain_$i.mdb" || { echo "copy_out.sh: sqlite3 .import failed" >&2; exit 1; }
  t1=$(now)
  baseline+=("$(ms "$t0" "$t1")")
  rm -f "$work/plain_$i.mdb" "$work"/*.csv
done
p=$(printf '%s\n' "${program[@]}" | median)
b=$(printf '%s\n' "${baseline[@]}" | median)
ratio=$(awk -v p="$p" -v b="$b" 'BEGIN { printf "%.3f", p / b }')
verdict=$(awk -v r="$ratio" 'BEGIN { print (r <= 2 ? "met" : "MISSED") }')
{
  echo "runs: quellmark-db copy ${program[*]} ms; psql \\copy out + sqlite3 .import ${baseline[*]} ms"
  printf '%-52s %12s %12s %8s %8s  %s\n' "target" "program ms" "baseline ms" "ratio" "limit" "result"
  printf '%-52s %12s %12s %8s %8s  %s\n' "C server → file copy vs \\copy out + .import" "$p" "$b" "$ratio" "2.000" "$verdict"
} | tee "$results/server_copy_out.txt"
[ "$verdict" = met ]
