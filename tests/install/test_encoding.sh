#!/usr/bin/env bash
# test_encoding.sh BUILD_DIR
#
# Under a locale of another encoding than UTF-8 (zh_CN.GB18030, made here in
# a folder of the test's own with localedef), the programs' Chinese output is
# in that encoding, standard output and standard error alike, and a name given
# on the command line in it is read as the name it is. Under UTF-8 nothing
# changes.
set -uo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
export QT_QPA_PLATFORM=offscreen
tool=$build/quellmark-db

mkdir -p "$work/locales"
localedef -i zh_CN -f GB18030 "$work/locales/zh_CN.GB18030" >"$work/localedef.log" 2>&1 ||
  { echo "FAIL: localedef zh_CN.GB18030: $(cat "$work/localedef.log")" >&2; exit 1; }
gb() { LOCPATH=$work/locales LC_ALL=zh_CN.GB18030 "$@"; }
utf8() { LC_ALL=C.UTF-8 "$@"; }

# Standard output: the whole help, every byte of it converted, in order.
utf8 "$tool" --help >"$work/help.utf8"
gb "$tool" --help >"$work/help.gb"
iconv -f GB18030 -t UTF-8 "$work/help.gb" >"$work/help.back" || fail "--help under GB18030 is not GB18030"
cmp -s "$work/help.utf8" "$work/help.back" || fail "--help under GB18030 differs from the UTF-8 help once converted back"
cmp -s "$work/help.utf8" "$work/help.gb" && fail "--help under GB18030 was written in UTF-8"
grep -q "用法" "$work/help.utf8" || fail "the UTF-8 help has no Chinese: $(head -2 "$work/help.utf8")"

# Standard error, and the exit status kept.
gb "$tool" verify "$work/missing.bak" 2>"$work/err.gb" >/dev/null
rc=$?
[ $rc -eq 1 ] || fail "verify of a missing file under GB18030: status $rc"
msg=$(iconv -f GB18030 -t UTF-8 "$work/err.gb")
[[ "$msg" == *"文件未找到"*"$work/missing.bak"* ]] || fail "verify's message under GB18030: $msg"

# The program's own --version.
out=$(gb "$build/quellmark" --version | iconv -f GB18030 -t UTF-8)
[[ "$out" == "Quellmark "*"数据库结构版本"* ]] || fail "quellmark --version under GB18030: $out"

# A name typed in the terminal's encoding is that name.
echo pw1 | utf8 "$tool" init --admin 管理员 "$work/Data.mdb" >/dev/null 2>&1 || fail "init with the account 管理员"
name_gb=$(printf '管理员' | iconv -f UTF-8 -t GB18030)
out=$(echo pw2 | gb "$tool" passwd "$name_gb" "$work/Data.mdb" 2>&1 | iconv -f GB18030 -t UTF-8)
[[ "$out" == *"已设置用户 管理员 的密码"* ]] || fail "passwd with a GB18030 name: $out"

[ $failures -eq 0 ] && echo "GB18030: output and arguments follow the locale"
exit $((failures > 0))
