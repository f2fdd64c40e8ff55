#!/usr/bin/env bash
# test_second_start.sh BUILD_DIR        (run under xvfb-run)
#
# The real program under a real window manager (openbox on the virtual
# display): a second start on the same folder brings the running program's
# window forward, un-minimised and active, and ends without a message; when
# the running program cannot answer (stopped), the second start says
# "程序已经运行，不能再次装载。" as before.
set -uo pipefail
build=$1
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill -CONT "$p" 2>/dev/null; kill "$p" 2>/dev/null; done; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
[ -n "${DISPLAY:-}" ] || { echo "FAIL: needs an X display (xvfb-run)" >&2; exit 1; }
command -v openbox >/dev/null || { echo "FAIL: openbox is missing (scripts/deps.sh --test)" >&2; exit 1; }
command -v xdotool >/dev/null || { echo "FAIL: xdotool is missing (scripts/deps.sh --test)" >&2; exit 1; }

export HOME=$work/home XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/home/config
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
for _ in $(seq 200); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done

folder=$work/office
mkdir -p "$folder"
cp "$build/quellmark" "$folder/quellmark"
echo 'pw' | "$build/quellmark-db" init "$folder/Data.mdb" >/dev/null 2>&1 || { echo "FAIL: init" >&2; exit 1; }

# Waits until the process shows a visible window; prints its id.
visible_window() {
  local pid=$1
  for _ in $(seq 300); do
    local id
    id=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}

# The first program, at its login window.
QUELLMARK_MESSAGE_LOG=$work/first.log "$folder/quellmark" >"$work/first.out" 2>&1 &
first=$!
pids+=($first)
win=$(visible_window $first) || { echo "FAIL: the first program shows no window: $(cat "$work/first.out")" >&2; exit 1; }
# Minimised as the user does it (asked again while the window manager has not
# done it yet: a loaded machine may map the window late).
for _ in $(seq 100); do
  xdotool windowminimize "$win" 2>/dev/null
  sleep 0.3
  [ -z "$(xdotool search --onlyvisible --pid $first 2>/dev/null)" ] && break
done
[ -z "$(xdotool search --onlyvisible --pid $first 2>/dev/null)" ] || fail "the window was not minimised"

# A second start: ends by itself, status 0, no message; the first window is back and active.
start=$(date +%s%N)
QUELLMARK_MESSAGE_LOG=$work/second.log timeout 20 "$folder/quellmark" >"$work/second.out" 2>&1
rc=$?
ms=$(( ($(date +%s%N) - start) / 1000000 ))
[ $rc -eq 0 ] || fail "second start ended with status $rc: $(cat "$work/second.out")"
[ ! -s "$work/second.log" ] || fail "second start showed a message: $(cat "$work/second.log")"
back=$(visible_window $first) || fail "the running program's window did not come back"
for _ in $(seq 300); do [ "$(xdotool getactivewindow 2>/dev/null)" = "$back" ] && break; sleep 0.1; done
[ "$(xdotool getactivewindow 2>/dev/null)" = "$back" ] || fail "the running program's window is not the active one"
[ ! -s "$work/first.log" ] || fail "the first program showed a message: $(cat "$work/first.log")"
echo "second start: window raised, ended in $ms ms"

# A running program that cannot answer: the message, as before.
kill -STOP $first
QUELLMARK_MESSAGE_LOG=$work/third.log timeout 30 "$folder/quellmark" >"$work/third.out" 2>&1
rc=$?
kill -CONT $first
[ $rc -eq 0 ] || fail "third start (program stopped) ended with status $rc"
grep -q "程序已经运行，不能再次装载。" "$work/third.log" 2>/dev/null || fail "no message when the running program cannot answer: $(cat "$work/third.log" 2>/dev/null)"

[ $failures -eq 0 ] && echo "second start: all checks passed"
exit $((failures > 0))
