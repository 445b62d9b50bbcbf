#!/usr/bin/env python3
"""The helpers that decide what the other tests believe, each made to decide wrong where it can.

Runs on: native

Each case here is plain Python: where a helper's decision rests on a Windows program (the key
backup on the registry oracle), a stand-in plays that program's part, answering as the real one
would on a fault the real one never shows here.

- The key backup: the key put back is read back value by value, type and data, and a restore
  that did not put it back fails and keeps the backup file for the next run.
- The opt-in: only CAPSREMAP_E2E_CHANGE_THIS_MACHINE=1 lets the Windows target change this
  machine's key; anything else is a skip, before anything is read or kept.
- processes: a failure says what ran and where; checked() fails on any exit status but 0.
- docs.tested_block: one block per marker, or the test fails.
- windows.Host on Windows itself, fed the environment Windows gives a program: where System32,
  %ProgramData% and %USERPROFILE% are, and programs started directly, not through Wine.
- The scenario check (support.scenarios.check), on the native build: it runs every run of a row,
  and takes a transcript whole, to its last byte: a row that expects less than capsremap prints,
  or a later run that expects other than what capsremap prints, fails.

  support_test.py --programs BUILD/tests/programs.json
"""
import contextlib
import dataclasses
import io
import json
import os
import tempfile
import unittest
from unittest import mock

from support import docs, heads, processes, runner, scenarios, skips, windows
from support.key_backup import KeyBackup
from support.keymap import KIT_VALUES, LONGER_MAP, OTHER_VALUE, VALUE
from support.oracle import OracleError, State
from support.programs import Programs
from support.targets import WINDOWS_OPT_IN, NativeTarget, registry_target
from support.texts import INVALID_LANGUAGE, LANGUAGE_PROMPT


class StandInOracle:
    """Plays reg_value.exe's part for a backup: a key found with `found`, and what reading it back
    after a restore gives (`restored`, or an OracleError when `fails`)."""

    def __init__(self, found, restored=None, fails=False):
        self.found, self.restored, self.fails = found, restored, fails
        self.calls = []

    def call(self, key, *operations, missing_ok=False):
        self.calls.append(operations)
        if operations[:1] == ("make-key",) and "set-dacl" in operations:
            if self.fails:
                ran = processes.Ran(1, b"", b"reg_value.exe: RegSetValueExW failed: Win32 error 5: Access is denied.\n",
                                    ("reg_value.exe", key, *operations))
                raise OracleError([key, *operations], ran)
            return State(values=self.restored, said=("dacl unchanged",))
        return State(values=dict(self.found), dacl="D:AI(A;CIID;KA;;;SY)")


MAP = ("REG_BINARY", "0000000000000000020000001D003A0000000000")
OTHER = ("REG_BINARY", "C0FFEE")


class KeyBackups(runner.Case):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.path = os.path.join(folder.name, "backup.json")

    def restore_with(self, restored, fails=False, found=None):
        found = found or {VALUE: MAP, OTHER_VALUE: OTHER}
        oracle = StandInOracle({**found, "Foreign": ("REG_SZ", "00")}, restored, fails)
        backup = KeyBackup(oracle, r"HKLM\KEY", self.path)
        backup.save()
        with open(self.path) as f:
            self.assertEqual(json.load(f), {"values": {name: list(data) for name, data in found.items()},
                                            "dacl": "D:AI(A;CIID;KA;;;SY)"}, "what the backup keeps")
        return backup, oracle

    def test_a_key_put_back_as_it_was_ends_the_backup(self):
        backup, oracle = self.restore_with({VALUE: MAP, OTHER_VALUE: OTHER, "Foreign": ("REG_SZ", "41")})
        backup.restore()
        self.assertFalse(os.path.exists(self.path))
        self.assertEqual(oracle.calls[-1], ("make-key", "set-dacl", "D:AI(A;CIID;KA;;;SY)", "discard", VALUE,
                                            "set", VALUE, "3", MAP[1], "discard", OTHER_VALUE,
                                            "set", OTHER_VALUE, "3", OTHER[1],
                                            *(step for name in KIT_VALUES for step in ("discard", name)), "list"))

    def test_a_key_not_put_back_fails_and_keeps_the_backup(self):
        for case, found, restored in (
                ("other data under the same name", None, {VALUE: ("REG_BINARY", "00"), OTHER_VALUE: OTHER}),
                ("another type", None, {VALUE: MAP, OTHER_VALUE: ("REG_SZ", OTHER[1])}),
                ("a value missing", None, {OTHER_VALUE: OTHER}),
                ("a value the key did not have", {OTHER_VALUE: OTHER}, {VALUE: MAP, OTHER_VALUE: OTHER})):
            with self.subTest(case):
                backup, _ = self.restore_with(restored, found=found)
                with self.assertRaisesRegex(AssertionError, "the key was not put back as it was.*the backup stays in"):
                    backup.restore()
                self.assertTrue(os.path.exists(self.path), "the backup was lost with the key not put back")
                os.remove(self.path)

    def test_a_failed_restore_keeps_the_backup(self):
        backup, _ = self.restore_with(None, fails=True)
        with self.assertRaisesRegex(OracleError, "Win32 error 5: "):
            backup.restore()
        self.assertTrue(os.path.exists(self.path))


class OptIn(runner.Case):
    """The Windows target changes the machine's own key: only the opt-in's "1" lets it, and
    without it the target is a skip before it reads or keeps anything, and the file ends with 77."""

    def programs(self, build):
        return Programs({"target": "windows", "capsremap": "capsremap.exe", "source": build, "build": build,
                         "version": "0", "reg_value": "reg_value.exe"})

    def test_anything_but_1_is_a_skip_before_anything_is_kept(self):
        for value in (None, "", "0", "yes", "true", " 1", "1 "):
            with self.subTest(value=value), tempfile.TemporaryDirectory() as build, \
                    mock.patch.dict(os.environ, {} if value is None else {WINDOWS_OPT_IN: value}):
                if value is None:
                    os.environ.pop(WINDOWS_OPT_IN, None)
                with self.assertRaises(unittest.SkipTest) as skipped:
                    registry_target(self.programs(build), "backup.json")
                self.assertEqual(os.listdir(build), [], "a backup was made")
                self.assertRegex(str(skipped.exception), r"^needs leave to change this machine's Keyboard Layout key "
                                                         rf"\(.*\); windows lacks it: {WINDOWS_OPT_IN} is not 1")

    def test_the_file_is_skipped_with_77(self):
        with tempfile.TemporaryDirectory() as build, mock.patch.dict(os.environ):
            os.environ.pop(WINDOWS_OPT_IN, None)
            os.environ.pop(skips.LEG_VARIABLE, None)  # the skip is shown, not checked against a leg's list
            path = os.path.join(build, "programs.json")
            with open(path, "w") as f:
                json.dump(self.programs(build)._fields, f)
            printed = io.StringIO()
            with self.assertRaises(SystemExit) as ended, contextlib.redirect_stdout(printed):
                runner.main(OptIn, context=lambda given: registry_target(given, "backup.json"), argv=["--programs", path])
        self.assertEqual(ended.exception.code, runner.SKIPPED)
        self.assertRegex(printed.getvalue(),
                         rf"^skipped: file support_test.py: needs leave to change .*{WINDOWS_OPT_IN} is not 1 \(.*\)\n$")


class Processes(runner.Case):
    def test_a_failure_says_what_ran_where_and_what_it_answered(self):
        with tempfile.TemporaryDirectory() as folder:
            ran = processes.run(["sh", "-c", "echo out; echo err >&2; exit 4", "with space"], stdin=b"x", cwd=folder)
            self.assertEqual((ran.status, ran.out, ran.err), (4, b"out\n", b"err\n"))
            self.assertEqual(ran.said(), f"sh -c 'echo out; echo err >&2; exit 4' 'with space' (in {folder}): "
                                         "exit status 4, stdout 'out\\n', stderr 'err\\n'")

    def test_checked_passes_0_alone(self):
        self.assertEqual(processes.checked(["sh", "-c", "echo fine"]), "fine\n")
        for status in (1, 2, 125, 255):
            with self.subTest(status), self.assertRaises(AssertionError) as failed:
                processes.checked(["sh", "-c", f"echo said; exit {status}"])
            self.assertIn(f"sh -c 'echo said; exit {status}' (in {os.getcwd()}) exited with {status}", str(failed.exception))
            self.assertIn("said", str(failed.exception))


class TestedBlocks(runner.Case):
    def test_a_marker_names_exactly_one_block_that_a_test_reads(self):
        marker = docs.RUN_MARKER.format(test="tests/a_test.py", verb="runs", name="a.cmd")
        with self.assertRaisesRegex(AssertionError, "tests/a_test.py runs no block named a.cmd: TESTED"):
            docs.tested_block("tests/a_test.py", "a.cmd")
        for blocks, found in ((1, "echo 1\n"), (2, None), (0, None)):
            with self.subTest(blocks=blocks), tempfile.TemporaryDirectory() as root, \
                    mock.patch.object(docs, "TESTED", docs.TESTED | {("tests/a_test.py", "runs", "a.cmd")}):
                with open(os.path.join(root, "a.md"), "w") as f:
                    f.write("".join(f"{marker}\n```bat\necho {n + 1}\n```\n" for n in range(blocks)))
                if found:
                    self.assertEqual(docs.tested_block("tests/a_test.py", "a.cmd", root=root), found)
                else:
                    with self.assertRaisesRegex(AssertionError, f"{blocks} blocks marked as a.cmd"):
                        docs.tested_block("tests/a_test.py", "a.cmd", root=root)


class ScenarioCheck(runner.Case):
    """support.scenarios.check on capsremap itself: the language prompt, then the end of input,
    asks no rights of the run."""

    def setUp(self):
        self.target = NativeTarget(self.context)
        self.addCleanup(self.target.close)

    def check(self, scenario):
        """Whether the check passes `scenario`, and what it said when it did not."""
        try:
            scenarios.check(self, self.target, scenario)
        except AssertionError as failure:
            return str(failure)
        return None

    def test_every_run_runs_and_each_output_is_taken_whole(self):
        prompt = scenarios.Run("x\n", LANGUAGE_PROMPT + INVALID_LANGUAGE + LANGUAGE_PROMPT + "\n", status=2)
        row = scenarios.Scenario("prompt, then the end of input", "", LONGER_MAP, LANGUAGE_PROMPT + "\n", LONGER_MAP,
                                 status=2, then=(prompt,))
        self.assertIsNone(self.check(row))
        for case, changed, said in (
                ("the output's last line ending", dict(output=LANGUAGE_PROMPT), "output of run 1 of 2"),
                ("the output's last line", dict(output=LANGUAGE_PROMPT[:-len("> ")]), "output of run 1 of 2"),
                ("the second run's output", dict(then=(scenarios.Run("x\n", LANGUAGE_PROMPT + "\n", status=2),)),
                 "output of run 2 of 2"),
                ("the second run's status", dict(then=(scenarios.Run(prompt.answers, prompt.output, status=0),)),
                 "exit status of run 2 of 2"),
                ("a third run", dict(then=(prompt, scenarios.Run("", LANGUAGE_PROMPT, status=2))),
                 "output of run 3 of 3")):
            with self.subTest(case):
                self.assertIn(said, self.check(dataclasses.replace(row, **changed)) or "passed")


    def test_a_wrong_line_shows_as_a_diff_of_the_two(self):
        expected = LANGUAGE_PROMPT.replace("2: English", "2: Englisch") + "\n"
        said = self.check(scenarios.Scenario("a wrong line", "", LONGER_MAP, expected, LONGER_MAP, status=2))
        self.assertIn("the output of run 1 of 1 differs from what was expected:\n--- expected\n+++ printed\n", said)
        self.assertIn("\n-2: Englisch\\n\n+2: English\\n\n", said)
        # Then what ran, its status and both streams.
        self.assertRegex(said, r"\n\+2: English\\n\n(.|\n)*\nrun 1 of 1: .*capsremap.* exit status 2, stdout .*stderr ''")

    def test_a_failure_is_told_in_the_platform_s_own_words(self):
        # The row's description stands for this platform's words for the failure, and no other's.
        runner.require(self.target, "drop-admin", "root, the stand-in's administrator, to run the row")
        row = scenarios.BY_NAME["enable without the key"]
        self.assertIsNone(self.check(row))
        self.target.description = r"Permission denied \(EACCES\)"
        self.assertIn("output of run 1 of 1", self.check(row) or "passed")


    def test_the_key_s_other_value_is_checked_on_a_row_that_ends_without_the_value(self):
        # A reset that took the key's other value with it must not pass for one that deleted only
        # Scancode Map.
        runner.require(self.target, "drop-admin", "root, the stand-in's administrator, to run the row")
        row = scenarios.BY_NAME["reset deletes the value"]
        self.assertIsNone(self.check(row))
        run = self.target.run

        def and_the_other_value_gone(*args):
            ran = run(*args)
            os.remove(os.path.join(self.target.key, OTHER_VALUE))
            return ran

        self.target.run = and_the_other_value_gone
        self.assertIn("the other value changed", self.check(row) or "passed")


class WindowsHost(runner.Case):
    def test_on_windows_itself_programs_start_directly_and_paths_are_windows_own(self):
        environment = {"SystemRoot": r"C:\Windows", "ProgramData": r"C:\ProgramData",
                       "USERPROFILE": r"C:\Users\runneradmin"}
        with mock.patch.dict(os.environ, environment):
            host = windows.Host()
            self.assertEqual((host.wine, host.prefix), (False, None))
            self.assertEqual(host.cmd, os.path.join(r"C:\Windows", "System32") + r"\cmd.exe")
            self.assertEqual(host.command(["capsremap.exe", "a b"]), ["capsremap.exe", "a b"])
            self.assertEqual(host.environment(), dict(os.environ))
            self.assertEqual(host.path("x"), os.path.abspath("x"))
            self.assertEqual((host.program_data(), host.user_profile()), (r"C:\ProgramData", r"C:\Users\runneradmin"))

    def test_under_wine_the_prefix_and_drive_z(self):
        with tempfile.TemporaryDirectory() as folder:
            prefix = os.path.join(folder, "prefix")
            host = windows.Host(prefix)
            self.assertEqual(host.command(["a.exe"]), ["wine", "a.exe"])
            self.assertEqual(host.path("/x/y"), r"Z:\x\y")
            self.assertEqual(host.program_data(), os.path.join(prefix, "drive_c", "ProgramData"))
            # A test file that declares Wine, outside the wine fixture, where there is no prefix: no
            # Wine program starts.
            with mock.patch.object(heads, "declared", return_value=frozenset({"wine"})):
                with self.assertRaisesRegex(AssertionError, "outside the wine fixture"):
                    host.environment()
                os.makedirs(prefix)
                with open(os.path.join(prefix, "capsremap-fixture"), "w"):
                    pass
                self.assertEqual(host.environment()["WINEPREFIX"], prefix)


if __name__ == "__main__":
    runner.main()
