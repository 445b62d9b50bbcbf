#!/usr/bin/env bash
# Runs a Windows program of the build under Wine, in the test run's prefix: run.sh PREFIX EXE [ARGS...]
# PREFIX may be relative (build/windows/wineprefix); Wine needs it absolute.
set -euo pipefail
WINEPREFIX=$(realpath -m -- "$1")
export WINEPREFIX WINEDEBUG=-all
# Wine would make a prefix without wineboot's set-up and leave its server running.
if [ ! -f "$WINEPREFIX/capsremap-fixture" ]; then
    echo "run.sh: no Wine prefix at $WINEPREFIX: this test runs outside the wine fixture (wine_prefix_start makes it)" >&2
    exit 1
fi
shift
exec wine "$@"
