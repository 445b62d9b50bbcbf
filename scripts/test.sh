#!/usr/bin/env bash
# Installs what the tests need, builds every preset with warnings as errors and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test

for preset in native windows; do
    echo "== $preset"
    cmake --preset "$preset" -DCAPSREMAP_WERROR=ON
    cmake --build --preset "$preset"
    ctest --preset "$preset"
done
