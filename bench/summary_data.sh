#!/usr/bin/env bash
# The summary benchmark's two databases in FOLDER, made once and kept for the
# next run of the same size:
#
#   FOLDER/Data.mdb    the benchmark archive (bench/archive.sh) with its
#                      quantity columns spelled as loan officers type them:
#                      "12万元", "12万", "120,000元", "１２万元", " 7.5 亩",
#                      "4.5678万" in an income, "3口" ... (收入(元)1, a number
#                      column, plain numbers), a few cells blank
#                      ("", spaces) and a few that cannot be read ("约12万",
#                      "12-13万"), every spelling of a cell meaning the number
#                      the generator gave it;
#   FOLDER/numbers.db  the same rows' department and amounts as REAL numbers
#                      (table 金额, a null for a blank or unreadable cell),
#                      with an index of the same shape as the archive's
#                      农户_金额: the baseline's table.
#
#   bench/summary_data.sh QUELLMARK_DB FOLDER FARMERS DEPARTMENTS
#
# Prints "kept" or "made in N s" on its last line. Kept only when
# bench/archive.sh keeps the archive and the stamp FOLDER/respelled (written
# after both databases were complete) names this script's own text;
# otherwise the folder is made anew.
set -uo pipefail
[ $# -eq 4 ] || { echo "usage: bench/summary_data.sh QUELLMARK_DB FOLDER FARMERS DEPARTMENTS" >&2; exit 2; }
tool=$1
data=$2
farmers=$3
departments=$4
here=$(cd "$(dirname "$0")" && pwd)
db="$data/Data.mdb"
numbers="$data/numbers.db"
stamp="$data/respelled"

want="respelled by $(sha256sum "$here/summary_data.sh" | cut -d' ' -f1)"
# A folder without the stamp may hold an archive respelled half-way, one
# with another stamp other spellings: made anew.
[ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ] && [ -f "$numbers" ] || rm -rf "$data"
SECONDS=0
made=$(bash "$here/archive.sh" "$tool" "$data" "$farmers" "$departments" | tail -1) || exit 1
if [ "$made" = kept ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ] && [ -f "$numbers" ]; then
  echo kept
  exit 0
fi
rm -f "$stamp" "$numbers" "$numbers.new"

# The measures as the summary has them: column, unit.
columns=(家庭人口 "[承包土地(亩)]" 核定借款额度 "[欠信用社贷(万元)]" "[民间借贷(万元)]" "[收入(元)1]" "[收入(元)2]")
# 收入(元)1 is a number column (NUMERIC): numbers only, as the editor and a
# server take them, a few left empty.
units=(persons mu wan wan wan number yuan)

# Digits, point and comma in their full-width forms.
fw() {
  local e=$1 a b
  for a in 0 1 2 3 4 5 6 7 8 9 . ,; do
    case $a in .) b=．;; ,) b=，;; *) b=$(printf "\\uFF1$a");; esac
    e="replace($e, '$a', '$b')"
  done
  echo "$e"
}
# The spelling of number V (a column of the base table) in column N's unit,
# chosen by the row and the column: ten spellings, and per thousand cells one
# unreadable, one empty and one of spaces.
spell() {
  local n=$1 unit=$2 v="b$1"
  local g="printf('%g', $v)" d="printf('%d', $v)" c="printf('%,d', $v)"
  local k="((id + $n) % 10)" u="((id * 7 + $n * 13) % 1000)"
  local bad
  case $unit in
    wan)
      bad="case when id % 2 = 0 then '约' || $g || '万' else $g || '-' || printf('%g', $v + 1) || '万' end"
      spelled="case $k when 3 then $g || '万' when 4 then $g when 5 then printf('%,d元', $v * 10000)
        when 6 then printf('%d元', $v * 10000) when 7 then $(fw "$g") || '万元' when 8 then ' ' || $g || ' 万元'
        when 9 then $(fw "printf('%,d', $v * 10000)") || '元' else $g || '万元' end" ;;
    yuan)
      bad="'约' || $d || '元'"
      spelled="case $k when 2 then $d || '元' when 3 then $d || '元' when 4 then $c || '元' when 5 then $c
        when 6 then printf('%g', $v / 10000.0) || '万' when 7 then $(fw "$d") || '元'
        when 8 then printf('%g', $v / 10000.0) || '万元' when 9 then ' ' || $c || ' 元' else $d end" ;;
    mu)
      bad="'约' || $g || '亩'"
      spelled="case $k when 4 then $g || '亩' when 5 then $g || '亩' when 6 then $g || '亩' when 7 then $(fw "$g")
        when 8 then ' ' || $g || ' 亩' when 9 then $(fw "$g") || '亩' else $g end" ;;
    number)
      echo "case when $v is null or $u in (0, 1, 2) then null else $d end"
      return ;;
    persons)
      bad="'约' || $g || '人'"
      spelled="case $k when 6 then $g || '人' when 7 then $g || '口' when 8 then $(fw "$g") when 9 then $g || ' 人' else $g end" ;;
  esac
  echo "case when $v is null then null when $u = 0 then $bad when $u = 1 then '' when $u = 2 then '   ' else $spelled end"
}
# The number the baseline holds for that cell: null where the spelling is
# blank or cannot be read.
number() { echo "case when ((id * 7 + $1 * 13) % 1000) in (0, 1, 2) then null else b$1 end"; }

base=() numeric=() declared=() sets=()
for n in "${!columns[@]}"; do
  col=${columns[$n]}
  # The generator's own texts are plain numbers or "12万元": their leading number.
  base+=("case when $col is null or trim($col) = '' then null else cast($col as real) end as b$n")
  numeric+=("$(number "$n")")
  declared+=("$col REAL")
  sets+=("$col = ($(spell "$n" "${units[$n]}"))")
done
join() { local IFS=$1; shift; echo "$*"; }
names=$(join , "${columns[@]}")

sqlite3 -bail "$db" <<SQL || { echo "summary_data.sh: the respelling failed" >&2; exit 1; }
attach '$numbers.new' as n;
create temp table base as select rowid as id, 隶属部门 as dep, $(join , "${base[@]}") from 农户详细资料;
create table n.金额 (隶属部门 INTEGER, $(join , "${declared[@]}"));
insert into n.金额 select dep, $(join , "${numeric[@]}") from base order by id;
create index n.金额_部门 on 金额 (隶属部门, $names);
analyze n;
begin;
-- The amounts are not in the text index: its count of changes stays.
create temp table changes as select 改动 from 农户文本索引状态;
update 农户详细资料 as f set $(join , "${sets[@]}") from base where base.id = f.rowid;
update 农户文本索引状态 set 改动 = (select 改动 from changes);
commit;
SQL
sqlite3 -bail "$db" "pragma wal_checkpoint(truncate)" >/dev/null 2>&1
mv "$numbers.new" "$numbers" && echo "$want" >"$stamp" || exit 1
echo "made in $SECONDS s"
