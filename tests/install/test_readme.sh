#!/usr/bin/env bash
# test_readme.sh SOURCE_DIR BUILD_DIR
#
# The README tells the truth about what this build is: the schema versions it
# names are the ones `quellmark --version` and `quellmark-db --version` print.
set -uo pipefail
src=$1 build=$2
export QT_QPA_PLATFORM=offscreen
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

readme=$(tr '\n' ' ' <"$src/README.md" | tr -s ' ')
file_version=$(sed -n 's/.*this release writes version \([0-9]*\) on a file.*/\1/p' <<<"$readme")
server_version=$(sed -n 's/.*this release writes version [0-9]* on a file and version \([0-9]*\) on a server.*/\1/p' <<<"$readme")
[ -n "$file_version" ] && [ -n "$server_version" ] || fail "README names no schema versions (\"this release writes version N on a file and version M on a server\")"

for program in quellmark quellmark-db; do
  out=$("$build/$program" --version) || fail "$program --version status"
  # "… (数据库结构版本 3,服务器上 5)"
  said_file=$(sed -n 's/.*数据库结构版本 \([0-9]*\).*/\1/p' <<<"$out")
  said_server=$(sed -n 's/.*服务器上 \([0-9]*\).*/\1/p' <<<"$out")
  [ "$said_file" = "$file_version" ] || fail "$program --version says file version '$said_file', the README $file_version: $out"
  [ "$said_server" = "$server_version" ] || fail "$program --version says server version '$said_server', the README $server_version: $out"
done
[ $failures -eq 0 ] && echo "README and --version agree: file $file_version, server $server_version"
exit $((failures > 0))
