#!/usr/bin/env python3
"""capsremap.exe's own stack guard, under Wine: filled at start with fresh random bits each run,
and a smashed stack ends the program as Windows' /GS check does: a fast fail with status
0xC0000409 (STATUS_STACK_BUFFER_OVERRUN), after one line on stderr.

  stack_guard_test.py --exe stack_smash.exe --prefix WINEPREFIX
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import unittest_run  # noqa: E402

ARGS = None
FALLBACK = 0xFF0A0D00  # the guard used when no randomness can be had
STATUS_STACK_BUFFER_OVERRUN = 0xC0000409
SMASH = "x" * 64


def run(*args, command=None):
    """Runs the exe with `args`, or `command` in its folder; returns the exit status, stdout, stderr."""
    # Through files: Wine's helpers may hold on to a pipe.
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        env = dict(os.environ, WINEPREFIX=os.path.abspath(ARGS.prefix), WINEDEBUG="-all")
        status = subprocess.run(["wine", *(command or [os.path.abspath(ARGS.exe), *args])], stdin=subprocess.DEVNULL,
                                stdout=out, stderr=err, env=env, cwd=os.path.dirname(os.path.abspath(ARGS.exe)),
                                timeout=60).returncode
        out.seek(0)
        err.seek(0)
        return status, out.read().decode("utf-8", "replace"), err.read().decode("utf-8", "replace")


def guard_of(output):
    match = re.search(r"guard (?:0x)?([0-9A-Fa-f]+)", output)
    if not match:
        raise AssertionError(f"no guard printed: {output!r}")
    return int(match.group(1), 16)


class StackGuard(unittest.TestCase):
    def test_each_run_has_a_random_guard(self):
        guards = []
        for _ in range(2):
            status, out, err = run()
            self.assertEqual((status, err), (0, ""), out)
            guards.append(guard_of(out))
        self.assertNotIn(0, guards)
        self.assertNotIn(FALLBACK, guards)
        self.assertNotEqual(guards[0], guards[1], "two runs had the same guard")

    def test_a_smashed_stack_ends_with_a_fast_fail(self):
        status, out, err = run(SMASH)
        self.assertEqual(err, "*** stack smashing detected ***: terminated\n", out)
        self.assertNotIn("returned", out)
        # Wine hands Linux the low byte of the Windows status.
        self.assertEqual(status, STATUS_STACK_BUFFER_OVERRUN & 0xFF, f"exit status; stdout {out!r}")

    def test_a_script_sees_the_whole_status(self):
        # cmd.exe's errorlevel is the Windows status as a signed 32-bit number.
        status, out, err = run(command=["cmd", "/c", f"{os.path.basename(ARGS.exe)} {SMASH} & echo status %errorlevel%"])
        expected = STATUS_STACK_BUFFER_OVERRUN - (1 << 32)
        self.assertIn(f"status {expected}", out, f"cmd's output; stderr {err!r}, exit status {status}")


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--prefix", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest_run.run(rest)


if __name__ == "__main__":
    main()
