#!/usr/bin/env bash
# The long crash run: KILLS (default 200) kills of the save paths and as many
# of backup and restore at random moments, each followed by the checks of
# test_crash; then SEEDS (default 4) power losses at every file operation of
# the scripted saves and of backup and restore (test_cuts), besides the kills
# at every operation. Builds in build-test (the folder ./test uses) unless
# QUELLMARK_BUILD names another.
#   tests/reliability/crash_run.sh [KILLS [SEEDS]]
set -euo pipefail
cd "$(dirname "$0")/../.."
kills=${1:-200}
seeds=${2:-4}
build=${QUELLMARK_BUILD:-build-test}
export QT_QPA_PLATFORM=offscreen
if [ ! -f "$build"/CMakeCache.txt ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
ninja -C "$build" -j "${QUELLMARK_JOBS:-$(nproc)}" test_crash test_cuts crash_child
QUELLMARK_CRASH_KILLS=$kills "$build"/test_crash
QUELLMARK_CUT_SEEDS=$seeds "$build"/test_cuts
