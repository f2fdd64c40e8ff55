#!/usr/bin/env bash
# test_package.sh BUILD_DIR VERSION
#
# Builds the .deb of BUILD_DIR, unpacks it into a temporary root with
# dpkg -x and checks, with the installed files only: the package's fields and
# files, the distribution's checks (lintian clean of errors and warnings, the
# AppStream file valid, the manual pages readable by man), the launcher
# (desktop-file-validate), quellmark-db --version and init
# into the installed program's data folder, quellmark --help naming that
# folder, and the installed program started offscreen from its launcher's
# Exec line: without an archive it waits in its set-up assistant; with a
# server that cannot be reached it reports it and ends; with an archive it
# stays at its login form (it holds the folder's lock and shows no message).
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

recommends=$(dpkg-deb -f "$deb" Recommends)
[[ ",$recommends," == *"xdg-utils"* ]] || fail "Recommends lacks xdg-utils: $recommends"

# Debian's own checks: no error and no warning (information-level tags are
# shown, not counted).
if command -v lintian >/dev/null; then
  lintian --fail-on error,warning --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 ||
    fail "lintian: $(grep -E '^[EW]:' "$work/lintian.log" | tr '\n' ';')"
else
  fail "lintian is not installed (scripts/deps.sh --test)"
fi

root=$work/root
dpkg -x "$deb" "$root" || { echo "FAIL: dpkg -x" >&2; exit 1; }
for f in usr/bin/quellmark usr/bin/quellmark-db usr/share/applications/quellmark.desktop \
         usr/share/icons/hicolor/scalable/apps/quellmark.svg usr/share/doc/quellmark/copyright \
         usr/share/doc/quellmark/changelog.gz usr/share/man/man1/quellmark.1.gz usr/share/man/man1/quellmark-db.1.gz \
         usr/share/metainfo/com.example.quellmark.metainfo.xml; do
  check "installed file $f" test -e "$root/$f"
done
for size in 16 24 32 48 64 128 256; do
  icon=$root/usr/share/icons/hicolor/${size}x${size}/apps/quellmark.png
  if [ -f "$icon" ]; then
    # The PNG's own header says its width and height (bytes 16-23).
    dims=$(od -An -tu1 -j16 -N8 "$icon" | awk '{print $3*256+$4 "x" $7*256+$8}')
    [ "$dims" = "${size}x${size}" ] || fail "icon $icon is $dims"
  else
    fail "no ${size}x${size} icon"
  fi
done
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net "$root/usr/share/metainfo/com.example.quellmark.metainfo.xml" >"$work/appstream.log" 2>&1 ||
    fail "appstreamcli validate: $(cat "$work/appstream.log")"
else
  fail "appstreamcli is not installed (scripts/deps.sh --test)"
fi
# The manual pages: man reads them without a warning, and quellmark-db's page
# names every command its --help lists.
for page in quellmark quellmark-db; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$root/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man $page: $warnings"
done
manpage=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$root/usr/share/man/man1/quellmark-db.1.gz" 2>/dev/null)
for c in $(QT_QPA_PLATFORM=offscreen "$root/usr/bin/quellmark-db" --help | sed -n 's/^  quellmark-db \([a-z][a-z-]*\).*/\1/p' | sort -u); do
  grep -q "^   $c\$" <<<"$manpage" || fail "quellmark-db.1 has no section for the command $c"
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
# Started as the desktop starts it: the launcher's Exec line, with the
# package's bin folder on the PATH.
exec_line=$(sed -n 's/^Exec=//p' "$root/usr/share/applications/quellmark.desktop")
[ "$exec_line" = quellmark ] || fail "launcher Exec line: $exec_line"
start_program() {
  rm -f "$log"
  (cd "$work" && QUELLMARK_MESSAGE_LOG=$log PATH="$bin:$PATH" exec $exec_line) >"$work/program.out" 2>&1 &
  program_pid=$!
}

# No archive yet: the set-up assistant waits for the user (no message, the
# program keeps running); a configured server that cannot be reached: the
# start-up error, then the end.
start_program
sleep 3
if kill -0 $program_pid 2>/dev/null; then
  [ ! -s "$log" ] || fail "program without an archive showed a message: $(cat "$log")"
  kill $program_pid
  wait $program_pid 2>/dev/null
else
  fail "program without an archive ended: $(cat "$work/program.out") $(cat "$log" 2>/dev/null)"
fi
[ ! -e "$data/Data.mdb" ] || fail "the assistant made an archive by itself"
mkdir -p "$data"
echo "host=$work/no-server port=1 dbname=x" >"$data/Data.conn"
start_program
for _ in $(seq 100); do kill -0 $program_pid 2>/dev/null || break; sleep 0.1; done
if kill -0 $program_pid 2>/dev/null; then fail "program with an unreachable server did not end"; kill $program_pid; fi
wait $program_pid 2>/dev/null
grep -q "请设置数据库连接项或与网络管理员联系" "$log" 2>/dev/null || fail "unreachable server message: $(cat "$log" 2>/dev/null)"
rm -f "$data/Data.conn"

out=$(echo 'first-pw' | "$bin/quellmark-db" init "$data/Data.mdb") || fail "quellmark-db init: $out"
check "database in the data folder" test -s "$data/Data.mdb"
check "bak beside it" test -d "$data/bak"
if command -v sqlite3 >/dev/null; then
  facts=$(sqlite3 "$data/Data.mdb" "pragma user_version; select count(*) > 50 from 民族; select count(*) from 农户详细资料; select count(*) from 隶属部门;" | tr '\n' ' ')
  [ "$facts" = "5 1 0 0 " ] || fail "new archive (version, lists, no farmers, no departments): $facts"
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
