#!/usr/bin/env bash
# test_summary_bench.sh QUELLMARK_DB SUMMARY_DATA_SH SUMMARY_BENCH
#
# The summary benchmark's databases and its check that the baseline sums
# the same rows: the archive's amounts respelled as officers type them and
# the copy of numbers made beside it, kept while complete and made anew when
# the respelling was not finished; the check met on them, and failed by a
# copy that differs by a cent, by a row, or by a cell read.
set -uo pipefail
tool=$1
data_sh=$2
bench=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
data="$work/summary-data"
make() { bash "$data_sh" "$tool" "$data" 3000 30 2>"$work/err" | tail -1; }
check() { "$bench" "$data/Data.mdb" "$data/numbers.db" --check >"$work/out" 2>&1; }
fresh() { cp "$work/numbers.db" "$data/numbers.db"; }

got=$(make)
[[ "$got" == "made in "* ]] || fail "first run: expected the databases made, got '$got' $(cat "$work/err")"
check || fail "the check failed on the databases as made: $(cat "$work/out")"
grep -q "the same rows: met" "$work/out" || fail "the check did not say it was met: $(cat "$work/out")"
# The archive holds the spellings officers type, some of them unreadable.
spelled=$(sqlite3 -readonly "$data/Data.mdb" "select count(*) from 农户详细资料 where 核定借款额度 like '%,%元'
  or 核定借款额度 like '%万' or 核定借款额度 glob '*[０-９]*' or [收入(元)2] like '%万'")
[ "${spelled:-0}" -gt 300 ] || fail "the archive's amounts are not respelled ($spelled cells)"
"$tool" report "$data/Data.mdb" >/dev/null 2>"$work/report" || fail "report failed: $(cat "$work/report")"
grep -q "读不出" "$work/report" || fail "no unreadable amount in the archive: $(cat "$work/report")"
cp "$data/numbers.db" "$work/numbers.db"

[ "$(make)" = kept ] || fail "a complete pair was not kept"

# A copy that is not of the same rows.
sqlite3 "$data/numbers.db" "update 金额 set [收入(元)2] = [收入(元)2] + 0.01
  where rowid = (select min(rowid) from 金额 where [收入(元)2] is not null)"
check && fail "the check passed a copy one cent off"
fresh
sqlite3 "$data/numbers.db" "delete from 金额 where rowid = (select max(rowid) from 金额)"
check && fail "the check passed a copy without one row"
fresh
sqlite3 "$data/numbers.db" "update 金额 set [民间借贷(万元)] = 0
  where rowid = (select min(rowid) from 金额 where [民间借贷(万元)] is null)"
check && fail "the check passed a copy with one cell more read (a blank as 0)"
fresh
check || fail "the check failed on the copy put back: $(cat "$work/out")"

# Stopped between the respelling and its stamp: made anew from the generator,
# not respelled a second time.
rm "$data/respelled"
got=$(make)
[[ "$got" == "made in "* ]] || fail "without its stamp: expected the databases made anew, got '$got'"
check || fail "the check failed on the databases made anew: $(cat "$work/out")"
echo "respelled by another script" >"$data/respelled"
got=$(make)
[[ "$got" == "made in "* ]] || fail "with the stamp of other spellings: expected the databases made anew, got '$got'"

[ "$failures" -eq 0 ] && echo "all passed"
exit $(( failures > 0 ))
