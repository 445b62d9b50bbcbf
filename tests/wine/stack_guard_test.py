#!/usr/bin/env python3
"""capsremap.exe's own stack guard, under Wine: filled at start with fresh random bits each run,
and a smashed stack ends the program as Windows' /GS check does: a fast fail with status
0xC0000409 (STATUS_STACK_BUFFER_OVERRUN), after one line on stderr.

A bcrypt.dll planted beside the program, with Wine told to prefer a native bcrypt for it, must
not supply the guard: the generator is loaded from System32 only.

  stack_guard_test.py --exe stack_smash.exe --planted-bcrypt bcrypt_planted.dll --prefix WINEPREFIX
"""
import argparse
import os
import re
import shutil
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
PLANTED_GUARD = 0x5A5A5A5A5A5A5A5A  # what the planted bcrypt.dll's BCryptGenRandom gives


def run(*args, command=None, exe=None):
    """Runs the exe (or a copy at `exe`) with `args`, or `command` in its folder; returns the exit
    status, stdout, stderr."""
    exe = os.path.abspath(exe or ARGS.exe)
    # Through files: Wine's helpers may hold on to a pipe.
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        env = dict(os.environ, WINEPREFIX=os.path.abspath(ARGS.prefix), WINEDEBUG="-all")
        status = subprocess.run(["wine", *(command or [exe, *args])], stdin=subprocess.DEVNULL,
                                stdout=out, stderr=err, env=env, cwd=os.path.dirname(exe), timeout=60).returncode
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

    def test_a_planted_bcrypt_dll_never_supplies_the_guard(self):
        folder = tempfile.mkdtemp(prefix="capsremap-planted-")
        exe = os.path.join(folder, "stack_smash.exe")
        shutil.copyfile(ARGS.exe, exe)
        shutil.copyfile(ARGS.planted_bcrypt, os.path.join(folder, "bcrypt.dll"))
        # Wine prefers its builtin DLLs; for this program it takes a native bcrypt where it finds one
        # (System32 holds only a placeholder for the builtin, which it then falls back to).
        override = r"HKCU\Software\Wine\AppDefaults\stack_smash.exe"
        try:
            status, out, err = run(command=["reg", "add", override + r"\DllOverrides", "/v", "bcrypt", "/d", "native,builtin",
                                            "/f"])
            self.assertEqual(status, 0, f"reg add: {out} {err}")
            status, out, err = run(exe=exe)
            self.assertEqual((status, err), (0, ""), out)
            self.assertNotEqual(guard_of(out), PLANTED_GUARD, "the guard came from the planted bcrypt.dll")
            self.assertNotIn(guard_of(out), (0, FALLBACK))
        finally:
            run(command=["reg", "delete", override, "/f"])
            shutil.rmtree(folder)

    def test_a_script_sees_the_whole_status(self):
        # cmd.exe's errorlevel is the Windows status as a signed 32-bit number.
        status, out, err = run(command=["cmd", "/c", f"{os.path.basename(ARGS.exe)} {SMASH} & echo status %errorlevel%"])
        expected = STATUS_STACK_BUFFER_OVERRUN - (1 << 32)
        self.assertIn(f"status {expected}", out, f"cmd's output; stderr {err!r}, exit status {status}")


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--planted-bcrypt", required=True)
    parser.add_argument("--prefix", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest_run.run(rest)


if __name__ == "__main__":
    main()
