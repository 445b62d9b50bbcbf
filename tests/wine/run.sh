#!/usr/bin/env bash
# Runs a Windows program of the build under Wine, in the test run's prefix: run.sh PREFIX EXE [ARGS...]
set -euo pipefail
export WINEPREFIX=$1 WINEDEBUG=-all
shift
exec wine "$@"
