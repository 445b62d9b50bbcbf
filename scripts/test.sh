#!/usr/bin/env bash
# Installs what the tests need, builds every preset with warnings as errors and runs every test:
# native (with static analysis), windows (under Wine), sanitize (ASan and UBSan) and fuzz.
# Prints each case a preset skipped, with why; run as root (as CI runs it), a skip that
# tests/skipped-here.txt does not list fails the run: a test that should have run did not.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
echo "== installs: ${SECONDS} s"

skipped_unexpectedly=0
for preset in native windows sanitize fuzz; do
    echo "== $preset"
    started=$SECONDS
    cmake --preset "$preset" -DCAPSREMAP_WERROR=ON
    cmake --build --preset "$preset"
    echo "== $preset: configured and built in $((SECONDS - started)) s"
    started=$SECONDS
    # Every test: the native and windows presets leave the release machinery's (label release) to
    # their -all twins, which the test command, CI and the release run.
    case $preset in native | windows) ctest --preset "$preset-all" ;; *) ctest --preset "$preset" ;; esac
    echo "== $preset: tested in $((SECONDS - started)) s"
    python3 tests/support/skips.py "$preset" "build/$preset/Testing/Temporary/LastTest.log" || skipped_unexpectedly=1
done
echo "== the test command: ${SECONDS} s"
exit "$skipped_unexpectedly"
