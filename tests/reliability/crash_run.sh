#!/usr/bin/env bash
# The long crash run: KILLS (default 200) kills of the save paths and as many
# of backup and restore, each followed by the checks of test_crash. Builds in
# build-test (the folder ./test uses) unless QUELLMARK_BUILD names another.
#   tests/reliability/crash_run.sh [KILLS]
set -euo pipefail
cd "$(dirname "$0")/../.."
kills=${1:-200}
build=${QUELLMARK_BUILD:-build-test}
export QT_QPA_PLATFORM=offscreen
if [ ! -f "$build"/CMakeCache.txt ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
ninja -C "$build" -j "${QUELLMARK_JOBS:-$(nproc)}" test_crash crash_child
QUELLMARK_CRASH_KILLS=$kills "$build"/test_crash
