#!/usr/bin/env bash
# test_bench_archive.sh QUELLMARK_DB ARCHIVE_SH
#
# The benchmark archive is made once and kept while it is what would be made
# now: kept when asked again for the same size; made anew for another size,
# for a stamp of another generator, without a stamp (the generator stopped
# before it was written), and for a file cut short or overwritten.
set -uo pipefail
tool=$1
archive=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
data="$work/bench-data"
db="$data/Data.mdb"
run() { bash "$archive" "$tool" "$data" "$@" 2>"$work/err" | tail -1; }
farmers() { sqlite3 -readonly "$db" "select count(*) from 农户详细资料" 2>/dev/null; }
made() { local what=$1 got=$2; [[ "$got" == "made in "* ]] || fail "$what: expected the archive made anew, got '$got' $(cat "$work/err")"; }
kept() { local what=$1 got=$2; [ "$got" = kept ] || fail "$what: expected the archive kept, got '$got' $(cat "$work/err")"; }

made "first run" "$(run 40 5)"
[ "$(farmers)" = 40 ] || fail "the new archive holds $(farmers) farmers, not 40"
grep -qx "farmers 40" "$data/stamp" || fail "the stamp does not name the size: $(cat "$data/stamp")"
before=$(stat -c %i.%Y.%s "$db")
kept "same size again" "$(run 40 5)"
[ "$(stat -c %i.%Y.%s "$db")" = "$before" ] || fail "a kept archive was rewritten"

made "another number of farmers" "$(run 41 5)"
[ "$(farmers)" = 41 ] || fail "after another size the archive holds $(farmers) farmers, not 41"
made "another number of departments" "$(run 41 6)"

sed -i 's/^generator .*/generator 0000/' "$data/stamp"
made "a stamp of another generator" "$(run 41 6)"

rm "$data/stamp"
made "no stamp" "$(run 41 6)"

kept "intact again" "$(run 41 6)"
truncate -s $(( $(stat -c %s "$db") / 2 )) "$db"
made "a file cut short" "$(run 41 6)"
[ "$(farmers)" = 41 ] || fail "after a torn file the archive holds $(farmers) farmers"

sqlite3 "$db" "delete from 农户详细资料 where rowid in (select rowid from 农户详细资料 limit 3)"
made "a file written to since" "$(run 41 6)"

head -c 4096 /dev/urandom >"$db"
made "a file that is not a database" "$(run 41 6)"
[ "$(farmers)" = 41 ] || fail "after a foreign file the archive holds $(farmers) farmers"

if bash "$archive" "$tool" "$data" 2>/dev/null; then fail "missing arguments were taken"; fi

if [ "$failures" -gt 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "test_bench_archive: all passed"
