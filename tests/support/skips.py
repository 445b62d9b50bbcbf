#!/usr/bin/env python3
"""The cases a preset's CTest run skipped, read from its log, and whether this machine should have
run them: a skip is expected only where tests/skipped-here.txt lists it (the cases that a Debian 12
machine, run as root, cannot run). scripts/test.sh runs this after each preset's tests.

  skips.py PRESET LOG [LISTED]   prints each skipped case with its reason; exit status 1 when one
                                 is not listed (in LISTED, by default tests/skipped-here.txt) and
                                 this runs as root (as CI runs the test command), or when the log
                                 records no test at all (another ctest wrote it since)
"""
import os
import re
import sys

LISTED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "skipped-here.txt")
# unittest's verbose line for a skip: "test_x (__main__.Class.test_x) ... skipped 'needs ...'"
SKIPPED = re.compile(r"^.* \(__main__\.(\S+)\) \.\.\. skipped (.*)$", re.M)


def skipped(log):
    """(case, reason) for each case that a CTest log shows skipped."""
    return SKIPPED.findall(log)


def expected(preset, listed):
    """The cases `listed` (the text of skipped-here.txt) lets `preset` skip."""
    return {line.split(" ", 1)[1] for line in listed.splitlines()
            if line.strip() and not line.startswith("#") and line.split(" ", 1)[0] == preset}


def unexpected(preset, log, listed):
    """The cases the log shows skipped that `listed` does not let `preset` skip."""
    allowed = expected(preset, listed)
    return [case for case, _ in skipped(log) if case not in allowed]


def main(preset, log_path, listed_path=LISTED):
    with open(log_path, encoding="utf-8", errors="replace") as f:
        log = f.read()
    if not re.search(r"^\d+/\d+ Testing: ", log, re.M):
        print(f"{log_path} records no test: another ctest wrote it after the run", file=sys.stderr)
        return 1
    with open(listed_path, encoding="utf-8") as f:
        listed = f.read()
    for case, reason in skipped(log):
        print(f"skipped in {preset}: {case}: {reason}")
    unlisted = unexpected(preset, log, listed)
    if unlisted and os.geteuid() == 0:
        print(f"skipped in {preset}, though this machine should run them ({os.path.basename(listed_path)}): "
              f"{', '.join(unlisted)}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
