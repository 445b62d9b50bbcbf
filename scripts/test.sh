#!/usr/bin/env bash
# Installs what the tests need, builds every preset with warnings as errors and runs every test:
# native (with static analysis), windows (under Wine), sanitize (ASan and UBSan) and fuzz.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test

for preset in native windows sanitize fuzz; do
    echo "== $preset"
    cmake --preset "$preset" -DCAPSREMAP_WERROR=ON
    cmake --build --preset "$preset"
    ctest --preset "$preset"
    if [ "$preset" = windows ]; then
        # The cases that only Windows can show, one line each with the reason (see CONTRIBUTING.md).
        grep -h '\.\.\. skipped' build/windows/Testing/Temporary/LastTest.log | sed 's/^/skipped under Wine: /' || true
    fi
done
