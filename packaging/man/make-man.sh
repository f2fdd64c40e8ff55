#!/usr/bin/env bash
# make-man.sh VERSION OUT_DIR QUELLMARK_DB
#
# Writes OUT_DIR/quellmark.1.gz and OUT_DIR/quellmark-db.1.gz. The pages'
# fixed text is beside this script; quellmark-db's commands and their options
# are taken from the tool's own --help, so the page says what the tool does.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
version=$1 out=$2 tool=$3
mkdir -p "$out"
# The page's date: the changelog's, so that a rebuild gives the same page.
date=$(sed -n 's/^ -- .*  [A-Z][a-z][a-z], \([0-9]*\) \([A-Z][a-z]*\) \([0-9]*\) .*/\1 \2 \3/p' "$here/../changelog" | head -1)
date=$(LC_ALL=C date -u -d "$date" +%Y-%m-%d)

# roff: a backslash is written \e, a line may not begin with . or '.
escape() { sed -e 's/\\/\\e/g' -e "s/^\([.']\)/\\\\\&\1/"; }

export QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8
overview=$("$tool" --help)
commands=$(printf '%s\n' "$overview" | sed -n 's/^  quellmark-db \([a-z][a-z-]*\).*/\1/p' | awk '!seen[$0]++')
[ -n "$commands" ] || { echo "make-man.sh: $tool --help lists no command" >&2; exit 1; }
body=$(mktemp)
trap 'rm -f "$body"' EXIT
for c in $commands; do
  {
    printf '.SS %s\n.nf\n' "$c"
    # The help's first line is "用法:"; the rest is shown as the tool writes it.
    "$tool" "$c" --help | sed '1{/^用法/d}' | escape
    printf '.fi\n'
  } >>"$body"
done
exit_text=$(printf '%s\n' "$overview" | sed -n 's/^退出状态:\(.*\)/\1/p' | escape)

sed -e "s/@VERSION@/$version/g" -e "s/@DATE@/$date/g" "$here/quellmark.1.in" | gzip -9n >"$out/quellmark.1.gz"
awk -v body="$body" -v exit_text="$exit_text" '
  /^@COMMANDS@$/ { while ((getline line < body) > 0) print line; next }
  /^@EXIT@$/ { print exit_text; next }
  { print }' "$here/quellmark-db.1.in" |
  sed -e "s/@VERSION@/$version/g" -e "s/@DATE@/$date/g" | gzip -9n >"$out/quellmark-db.1.gz"
