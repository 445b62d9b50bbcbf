#!/usr/bin/env python3
"""capsremap.exe's own stack guard, under Wine: filled at start with fresh random bits each run,
and a smashed stack ends the program as Windows' /GS check does: a fast fail with status
0xC0000409 (STATUS_STACK_BUFFER_OVERRUN), after one line on stderr.

A bcrypt.dll planted beside the program, with Wine told to prefer a native bcrypt for it, must
not supply the guard: the generator is loaded from System32 only.

Runs on: windows
Needs: wine

Wine only: the guard is the mingw build's own (MSVC's /GS guards the Windows job's exe).

  stack_guard_test.py --programs BUILD/tests/programs.json
"""
import os
import re
import shutil
import tempfile

from support import runner
from support.windows import Host

FALLBACK = 0xFF0A0D00  # the guard used when no randomness can be had
STATUS_STACK_BUFFER_OVERRUN = 0xC0000409
SMASH = "x" * 64
PLANTED_GUARD = 0x5A5A5A5A5A5A5A5A  # what the planted bcrypt.dll's BCryptGenRandom gives


def guard_of(output):
    match = re.search(r"guard (?:0x)?([0-9A-Fa-f]+)", output)
    if not match:
        raise AssertionError(f"no guard printed: {output!r}")
    return int(match.group(1), 16)


class StackGuard(runner.Case):
    def setUp(self):
        self.host = Host(self.context.prefix)
        self.exe = self.context["stack_smash"]

    def run_exe(self, *args, command=None, exe=None):
        """Runs the exe (or a copy at `exe`) with `args`, or `command`, in the exe's folder; its
        status, stdout and stderr as text."""
        exe = exe or self.exe
        ran = self.host.run(command or [exe, *args], cwd=os.path.dirname(exe))
        return ran.status, ran.out.decode("utf-8", "replace"), ran.err.decode("utf-8", "replace")

    def test_each_run_has_a_random_guard(self):
        guards = []
        for _ in range(2):
            status, out, err = self.run_exe()
            self.assertEqual((status, err), (0, ""), out)
            guards.append(guard_of(out))
        self.assertNotIn(0, guards)
        self.assertNotIn(FALLBACK, guards)
        self.assertNotEqual(guards[0], guards[1], "two runs had the same guard")

    def test_a_smashed_stack_ends_with_a_fast_fail(self):
        status, out, err = self.run_exe(SMASH)
        self.assertEqual(err, "*** stack smashing detected ***: terminated\n", out)
        self.assertNotIn("returned", out)
        # Wine hands Linux the low byte of the Windows status.
        self.assertEqual(status, STATUS_STACK_BUFFER_OVERRUN & 0xFF, f"exit status; stdout {out!r}")

    def test_a_planted_bcrypt_dll_never_supplies_the_guard(self):
        folder = tempfile.mkdtemp(prefix="capsremap-planted-")
        exe = os.path.join(folder, "stack_smash.exe")
        shutil.copyfile(self.exe, exe)
        shutil.copyfile(self.context["bcrypt_planted"], os.path.join(folder, "bcrypt.dll"))
        # Wine prefers its builtin DLLs; for this program it takes a native bcrypt where it finds one
        # (System32 holds only a placeholder for the builtin, which it then falls back to).
        override = r"HKCU\Software\Wine\AppDefaults\stack_smash.exe"
        try:
            status, out, err = self.run_exe(command=[self.host.reg, "add", override + r"\DllOverrides", "/v", "bcrypt", "/d", "native,builtin",
                                            "/f"])
            self.assertEqual(status, 0, f"reg add: {out} {err}")
            status, out, err = self.run_exe(exe=exe)
            self.assertEqual((status, err), (0, ""), out)
            self.assertNotEqual(guard_of(out), PLANTED_GUARD, "the guard came from the planted bcrypt.dll")
            self.assertNotIn(guard_of(out), (0, FALLBACK))
        finally:
            self.run_exe(command=[self.host.reg, "delete", override, "/f"])
            shutil.rmtree(folder)

    def test_a_script_sees_the_whole_status(self):
        # cmd.exe's errorlevel is the Windows status as a signed 32-bit number.
        status, out, err = self.run_exe(command=[self.host.cmd, "/c", f"{os.path.basename(self.exe)} {SMASH} & echo status %errorlevel%"])
        expected = STATUS_STACK_BUFFER_OVERRUN - (1 << 32)
        self.assertIn(f"status {expected}", out, f"cmd's output; stderr {err!r}, exit status {status}")


if __name__ == "__main__":
    runner.main()
