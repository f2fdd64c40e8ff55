#!/usr/bin/env bash
# test_package.sh BUILD_DIR VERSION
#
# Builds the .deb of BUILD_DIR, unpacks it into a temporary root with
# dpkg -x and checks, with the installed files only: the package's fields and
# files, the launcher (desktop-file-validate), quellmark-db --version and init
# into the installed program's data folder, quellmark --help naming that
# folder, and the installed program started offscreen: without a database it
# reports the missing file in its data folder; with one it stays at its login
# form (it holds the folder's lock and shows no message).
set -uo pipefail
build=$1
version=$2
work=$(mktemp -d)
trap 'kill "${program_pid:-}" 2>/dev/null; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
check() { local what=$1; shift; "$@" || fail "$what"; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/pkg" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log" >&2; exit 1; }
deb=$(ls "$work"/pkg/quellmark_*.deb 2>/dev/null | head -1)
[ -n "$deb" ] || { echo "FAIL: no package built" >&2; exit 1; }

# The package: its name and version, run-time dependencies only.
check "package name" test "$(dpkg-deb -f "$deb" Package)" = quellmark
check "package version" test "$(dpkg-deb -f "$deb" Version)" = "$version"
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libqt6widgets6 libqt6gui6 libqt6core6 libsqlite3-0 libsodium23 libqt6svg6 fonts-noto-cjk fonts-droid-fallback qt6-translations-l10n libpq5; do
  [[ ",$depends," == *"$needed"* ]] || fail "Depends lacks $needed: $depends"
done
for unwanted in -dev clang cmake ninja benchmark poppler xlrd xvfb; do
  [[ "$depends" != *"$unwanted"* ]] || fail "Depends names a build or test package ($unwanted): $depends"
done

root=$work/root
dpkg -x "$deb" "$root" || { echo "FAIL: dpkg -x" >&2; exit 1; }
for f in usr/bin/quellmark usr/bin/quellmark-db usr/share/applications/quellmark.desktop \
         usr/share/icons/hicolor/scalable/apps/quellmark.svg; do
  check "installed file $f" test -e "$root/$f"
done
check "desktop-file-validate" desktop-file-validate "$root/usr/share/applications/quellmark.desktop"
grep -q '^Categories=Office;Finance;$' "$root/usr/share/applications/quellmark.desktop" || fail "launcher categories"
grep -q '^Icon=quellmark$' "$root/usr/share/applications/quellmark.desktop" || fail "launcher icon"

# A user of its own: home, data, settings and runtime folders in the temporary root.
export HOME=$work/home XDG_DATA_HOME=$work/home/data XDG_CONFIG_HOME=$work/home/config XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=offscreen
data=$XDG_DATA_HOME/Quellmark
bin=$root/usr/bin

out=$("$bin/quellmark-db" --version) || fail "quellmark-db --version status"
[[ "$out" == "quellmark-db $version "* ]] || fail "quellmark-db --version says: $out"
out=$("$bin/quellmark" --version) || fail "quellmark --version status"
[[ "$out" == "Quellmark $version "* ]] || fail "quellmark --version says: $out"
out=$("$bin/quellmark" --help) || fail "quellmark --help status"
[[ "$out" == *"$data/Data.mdb"* ]] || fail "quellmark --help does not name $data/Data.mdb: $out"

log=$work/messages.log
start_program() {
  rm -f "$log"
  QUELLMARK_MESSAGE_LOG=$log "$bin/quellmark" >"$work/program.out" 2>&1 &
  program_pid=$!
}

# No database yet: one message naming the file in the data folder, then the end.
start_program
for _ in $(seq 100); do kill -0 $program_pid 2>/dev/null || break; sleep 0.1; done
if kill -0 $program_pid 2>/dev/null; then fail "program without a database did not end"; kill $program_pid; fi
wait $program_pid 2>/dev/null
grep -q "找不到数据库文件" "$log" 2>/dev/null && grep -q "$data/Data.mdb" "$log" || fail "missing database message: $(cat "$log" 2>/dev/null)"

out=$(echo 'first-pw' | "$bin/quellmark-db" init "$data/Data.mdb") || fail "quellmark-db init: $out"
check "database in the data folder" test -s "$data/Data.mdb"
check "bak beside it" test -d "$data/bak"
if command -v sqlite3 >/dev/null; then
  facts=$(sqlite3 "$data/Data.mdb" "pragma user_version; select count(*) > 50 from 民族; select count(*) from 农户详细资料; select count(*) from 隶属部门;" | tr '\n' ' ')
  [ "$facts" = "3 1 0 0 " ] || fail "new archive (version, lists, no farmers, no departments): $facts"
fi

# With the database: the program waits at its login form.
start_program
sleep 3
if kill -0 $program_pid 2>/dev/null; then
  [ ! -s "$log" ] || fail "program showed a message: $(cat "$log")"
  out=$(echo 'x' | "$bin/quellmark-db" passwd admin "$data/Data.mdb" 2>&1)
  rc=$?
  [ $rc -eq 1 ] && [[ "$out" == *"程序正在使用"* ]] || fail "the running program does not hold its folder (passwd: $rc $out)"
  kill $program_pid
  wait $program_pid 2>/dev/null
else
  fail "installed program ended: $(cat "$work/program.out") $(cat "$log" 2>/dev/null)"
fi

[ $failures -eq 0 ] && echo "package $(basename "$deb"): all checks passed"
exit $((failures > 0))
