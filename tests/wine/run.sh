#!/usr/bin/env bash
# Runs a Windows program of the build under Wine, in the test run's prefix: run.sh PREFIX EXE [ARGS...]
# PREFIX may be relative (build/windows/wineprefix); Wine needs it absolute.
set -euo pipefail
WINEPREFIX=$(realpath -m -- "$1")
export WINEPREFIX WINEDEBUG=-all
shift
exec wine "$@"
