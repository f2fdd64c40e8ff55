#!/usr/bin/env bash
# Makes the benchmark archive FOLDER/Data.mdb of FARMERS farmers in
# DEPARTMENTS departments with QUELLMARK_DB (quellmark-db init --demo), or
# keeps the one already there when it is what would be made now:
#
#   bench/archive.sh QUELLMARK_DB FOLDER FARMERS DEPARTMENTS
#
# Prints "kept" or "made in N s" on its last line. An archive is kept only
# when its stamp (written after the generator succeeded and the file was
# counted) names the same farmers, departments, quellmark-db version (schema
# version included) and generator sources (core/schema), and the file still
# opens and holds that many farmers and departments; anything else (no stamp,
# another size or generator, a file cut short or not a database) is removed
# and made anew.
set -uo pipefail
[ $# -eq 4 ] || { echo "usage: bench/archive.sh QUELLMARK_DB FOLDER FARMERS DEPARTMENTS" >&2; exit 2; }
tool=$1
data=$2
farmers=$3
departments=$4
source=$(cd "$(dirname "$0")/.." && pwd)
db="$data/Data.mdb"
stamp="$data/stamp"

expected_stamp() {
  echo "farmers $farmers"
  echo "departments $departments"
  echo "tool $("$tool" --version 2>/dev/null | head -1)"
  echo "generator $(cat "$source"/core/schema/* | sha256sum | cut -d' ' -f1)"
}
# What the file holds, counted by the engine; fails on a file that is not a
# complete database.
archive_holds() {
  local got
  got=$(sqlite3 -readonly -batch "$db" \
    "select (select count(*) from 农户详细资料) || ' ' || (select count(*) from 隶属部门);" 2>/dev/null) || return 1
  [ "$got" = "$farmers $departments" ]
}

want=$(expected_stamp)
if [ -f "$db" ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ] && archive_holds; then
  echo "kept"
  exit 0
fi
rm -rf "$data"
mkdir -p "$data" || exit 1
SECONDS=0
# The generator writes beside the target and renames it when it is complete.
"$tool" init --demo --farmers "$farmers" --departments "$departments" "$db" </dev/null >/dev/null || exit 1
archive_holds || { echo "archive.sh: $db does not hold $farmers farmers in $departments departments" >&2; exit 1; }
printf '%s\n' "$want" >"$stamp.new" && mv "$stamp.new" "$stamp" || exit 1
echo "made in $SECONDS s"
