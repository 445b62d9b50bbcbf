#!/usr/bin/env bash
# The console tests (those whose head says "Needs: console", label console: tmux_console,
# pseudo_console and terminal, under Wine) run again and again beside busy CPU hogs, as on a
# loaded CI runner: a wait that can match a screen drawn before its answer was typed fails here
# now and then. Stops at the first failure and shows its output.
#   scripts/console_stress.sh [RUNS [HOGS [BUILD]]]
# (default 20 runs, 2 hogs, build/windows: a build of the windows preset, which may be in a
# folder of its own, cmake --preset windows -B build/stress, so that build/windows stays free)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-20}
hogs=${2:-2}
build=${3:-build/windows}
[ -f "$build/CTestTestfile.cmake" ] || { echo "$0: build the windows preset in $build first" >&2; exit 2; }
log=$(mktemp)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; rm -f "$log"' EXIT
for _ in $(seq "$hogs"); do
    sh -c 'while :; do :; done' &
    pids+=($!)
done
started=$(date +%s)
for run in $(seq "$runs"); do
    # The fixtures (the Wine prefix, the release zip) come with the two tests.
    if ! ctest --test-dir "$build" -L '^console$' --output-on-failure >"$log" 2>&1; then
        cat "$log"
        echo "run $run of $runs failed, with $hogs CPU hogs beside it" >&2
        exit 1
    fi
    echo "run $run of $runs passed ($(( $(date +%s) - started )) s so far)"
done
echo "$runs runs in a row passed with $hogs CPU hogs beside them"
