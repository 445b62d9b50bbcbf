#!/usr/bin/env bash
# A Wine prefix for one test run: `prefix.sh start DIR` makes a fresh one with its
# wineserver running; `prefix.sh stop DIR` ends every Wine process of it and removes it.
# Wine's helpers (services.exe, explorer.exe...) inherit stdout and stderr and outlive the
# call, so everything Wine prints goes to a log file, never to the caller's pipe.
set -euo pipefail

action=$1
prefix=$(realpath -m -- "$2")  # Wine needs an absolute path
export WINEPREFIX=$prefix WINEDEBUG=-all

case $action in
start)
    command -v wine >/dev/null || { echo "Wine is not installed: run scripts/install-deps.sh test" >&2; exit 1; }
    if [ -d "$prefix" ]; then
        wineserver -k >/dev/null 2>&1 || true
        rm -rf "$prefix"
    fi
    mkdir -p "$prefix"
    log=$prefix.log
    wineserver -p >"$log" 2>&1 </dev/null
    # "failed to open ...syswow64\rundll32.exe" is expected: there is no 32-bit Wine here.
    # Mono and Gecko are not needed, and their installer would wait for a click.
    if ! WINEDLLOVERRIDES="mscoree=;mshtml=" wine wineboot --init >>"$log" 2>&1 </dev/null; then
        cat "$log" >&2
        exit 1
    fi
    # What the tests' Wine runs look for (tests/wine/run.sh, support.windows): a prefix of the fixture.
    : >"$prefix/capsremap-fixture"
    echo "Wine prefix ready: $prefix"
    ;;
stop)
    wineserver -k >/dev/null 2>&1 </dev/null || true
    rm -rf "$prefix" "$prefix.log"
    ;;
*)
    echo "usage: $0 start|stop DIR" >&2
    exit 2
    ;;
esac
