#!/usr/bin/env bash
# Installs what the tests need, builds every preset with warnings as errors and runs every test:
# native (with static analysis), windows (under Wine), sanitize (ASan and UBSan) and fuzz. Each
# test prints the cases it skipped, with why; run as root (as CI runs it), a skip that
# tests/expected-skips.txt does not list for the preset fails its test: a test that should have run
# did not (tests/support/skips.py).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
echo "== installs: ${SECONDS} s"

for preset in native windows sanitize fuzz; do
    echo "== $preset"
    started=$SECONDS
    cmake --preset "$preset" -DCAPSREMAP_WERROR=ON
    cmake --build --preset "$preset"
    echo "== $preset: configured and built in $((SECONDS - started)) s"
    started=$SECONDS
    # Every test: the native and windows presets leave the release machinery's (label release) to
    # their -all twins, which the test command, CI and the release run.
    tests=$preset
    case $preset in native | windows) tests=$preset-all ;; esac
    # Another user may lack what a test needs (root, for a run without rights): its skips only show.
    if [ "$(id -u)" -eq 0 ]; then
        CAPSREMAP_SKIPS=$preset ctest --preset "$tests"
    else
        ctest --preset "$tests"
    fi
    echo "== $preset: tested in $((SECONDS - started)) s"
done
echo "== the test command: ${SECONDS} s"
