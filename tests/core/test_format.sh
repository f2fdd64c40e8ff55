#!/usr/bin/env bash
# Every C++ file the repository tracks is in the tree's one format
# (.clang-format; core/xls has its own). A file that deviates fails the run and
# is named, with the command that formats it.
set -euo pipefail
cd "$1"
fmt=${CLANG_FORMAT:-clang-format}
command -v "$fmt" >/dev/null || { echo "$fmt is missing (scripts/deps.sh --test installs it)" >&2; exit 1; }
mapfile -t files < <(git ls-files -- '*.cpp' '*.h' '*.hpp' '*.c' '*.cc')
[ "${#files[@]}" -gt 0 ] || { echo "no C++ files found under $1" >&2; exit 1; }
bad=()
for f in "${files[@]}"; do
  "$fmt" --dry-run --Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
if [ "${#bad[@]}" -gt 0 ]; then
  printf 'not in the tree'"'"'s format: %s\n' "${bad[@]}" >&2
  echo "format them with: $fmt -i ${bad[*]}" >&2
  exit 1
fi
echo "${#files[@]} files in format"
