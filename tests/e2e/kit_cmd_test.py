#!/usr/bin/env python3
"""The fleet kit's cmd scripts (deploy/: enable.cmd, disable.cmd, set-value.cmd, reset-value.cmd and
common.cmd, with the answers files), the files themselves, run as a deployment tool or a startup
script runs them (support.kit): from a kit folder whose path has a space, from another current
folder that holds programs planted under the names of those the kit runs, under cmd.exe (Wine's
here; on Windows both the 64-bit one and SysWOW64's); and the README's command lines.

Runs on: windows, msvc
Needs: wine, machine-key

Under Wine, and on Windows where CAPSREMAP_E2E_CHANGE_THIS_MACHINE=1 (else the whole file is
skipped). The read-only folder needs a bind mount (Wine, as root). What a user without
administrator rights is refused is Windows' to decide: Wine lets every token through, and there
those checks expect Wine's answer. Wine's powershell.exe is a stand-in that prints nothing: the kit
then says that it cannot tell when it wrote.

  kit_cmd_test.py --programs BUILD/tests/programs.json
"""
import datetime
import os
import re
import struct

from support import docs, kit, processes, runner
from support.keymap import ABSENT, CAPS_AS_CTRL, KEY, KIT_KEPT, KIT_WRITTEN, LONGER_MAP, OTHER_BYTES, OTHER_VALUE, VALUE
from support.targets import registry_target
from support.texts import INVALID_LANGUAGE, LANGUAGE_PROMPT

TEST = docs.README_TEST
# cmd.exe's errorlevel for each exit status a run can end with: Ctrl+C's and a fast fail's are
# negative there.
STATUSES = (0, 1, 2, 3, -1073741510, -1073740791)


@runner.needs("cmd", why="the kit's scripts are cmd scripts")
class KitCmd(runner.Case):
    def setUp(self):
        self.target = self.context
        self.host = self.target.host
        self.kit = kit.Folder(self, self.target)

    def run_file(self, name, stdin=b""):
        """Runs kit file NAME in the 64-bit cmd, as a deployment tool would; the run."""
        return self.kit.run(self.kit.hosts(name)[0], stdin)

    def test_every_run_of_the_table(self):
        self.kit.check(kit.CMD_RUNS)

    def test_a_run_that_does_more_than_its_row_says_fails_it(self):
        # What the tables hold a run to: a reset that also takes the key's other value, says more
        # than its row, fails, or runs a plant, fails it.
        delete = f'"%SystemRoot%\\System32\\reg.exe" delete "HKLM\\{KEY}" /v "{{}}" /f >nul\r\n'
        reset = "@echo off\r\n" + delete.format(VALUE)
        row = kit.Run("planted.cmd", CAPS_AS_CTRL, ABSENT, 0, "", ABSENT, ABSENT)
        for script, passes in ((reset, True), (reset + delete.format(OTHER_VALUE), False), (reset + "echo more\r\n", False),
                               (reset + "echo more 1>&2\r\n", False), (reset + "exit /b 1\r\n", False),
                               (reset + "reg.exe query HKLM\\SOFTWARE >nul\r\n", False)):
            with self.subTest(script=script):
                self.target.prepare(CAPS_AS_CTRL)
                with open(os.path.join(self.kit.path, "planted.cmd"), "w", newline="") as f:
                    f.write(script)
                ran = self.run_file("planted.cmd")
                if passes:
                    self.kit.verify(row, ran)
                else:
                    self.assertRaises(AssertionError, self.kit.verify, row, ran)

    def test_a_kept_map_is_put_back_only_within_every_bound_of_a_scancode_map(self):
        marker = os.path.join(self.kit.path, "MARKER")
        # A kept map of text that holds a command, as a user with write access would plant it.
        bad = [*kit.BOUNDS, (("REG_SZ", f"00&echo planted>{self.host.path(marker)}".encode("utf-16-le") + b"\0\0"),
                         "it is not REG_BINARY")]
        for data, fault in bad:
            kind, data = data if isinstance(data, tuple) else ("REG_BINARY", data)
            with self.subTest(fault=fault, size=len(data)):
                self.target.prepare(CAPS_AS_CTRL)
                self.target.forget_kit()
                self.target.keep(kind, data)
                ran = self.run_file("reset-value.cmd")
                if fault is None:
                    self.assertEqual((ran.status, self.target.state().read(VALUE), self.target.kept()), (0, data, ABSENT),
                                     ran.said())
                    continue
                self.assertEqual(ran.status, 1, ran.said())
                self.assertEqual(ran.err.decode("utf-8", "replace").replace("\r\n", "\n"),
                                 f"reset-value.cmd: the map kept as the value {KIT_KEPT} is not a valid map: {fault}; "
                                 "nothing was changed\n")
                self.assertEqual((self.target.state().read(VALUE), self.target.kept()), (CAPS_AS_CTRL, (kind, data)),
                                 "a refused map stays kept, and the map there as it was")
                self.assertFalse(os.path.exists(marker), "the kept map ran as a command")

    def test_the_kit_notes_when_it_changed_the_map_where_windows_powershell_tells_the_time(self):
        # Windows' own PowerShell gives the time as a FILETIME; Wine's stand-in gives none, and an
        # older note then goes, so that no detection takes it for this change.
        self.target.prepare(ABSENT)
        self.target.forget_kit()
        self.target.set_value("REG_QWORD", bytes(8), KIT_WRITTEN)
        before = datetime.datetime.now(datetime.timezone.utc)
        ran = self.run_file("set-value.cmd")
        self.assertEqual(ran.status, 0, ran.said())
        values = self.target.oracle.call(self.target.key, "list").values
        if self.target.known["Windows PowerShell tells the time"]:
            kind, data = values[KIT_WRITTEN]
            self.assertEqual(kind, "REG_QWORD")
            written = datetime.datetime(1601, 1, 1, tzinfo=datetime.timezone.utc) + datetime.timedelta(
                microseconds=struct.unpack("<Q", bytes.fromhex(data))[0] // 10)
            self.assertLess(abs(written - before), datetime.timedelta(minutes=5), f"written at {written}")
        else:
            self.assertNotIn(KIT_WRITTEN, values, "a note of another time stayed")
            self.assertIn("set-value.cmd: no time from Windows PowerShell: the detections cannot tell whether a restart is "
                          "pending", ran.out.decode("utf-8"))

    def test_an_answers_file_with_full_width_digits_changes_nothing_and_fails(self):
        # As a Japanese IME types them: each line is an invalid choice, and the answers run out.
        with open(os.path.join(self.kit.path, "enable.txt"), "wb") as f:
            f.write("２\r\n１\r\n".encode("utf-8"))
        self.target.prepare(ABSENT)
        ran = self.run_file("enable.cmd")
        self.assertEqual(ran.status, 2, ran.said())
        self.assertTrue(ran.out.decode("utf-8").replace("\r\n", "\n").startswith(
            (LANGUAGE_PROMPT + INVALID_LANGUAGE) * 2 + LANGUAGE_PROMPT + "\n\nenable.cmd: capsremap exit status 2\n"),
            ran.said())
        self.assertEqual(self.target.state().read(VALUE), ABSENT)

    def test_every_failure_of_capsremap_comes_out_as_one(self):
        # A stand-in for capsremap.exe with each status: Ctrl+C's and a fast fail's are negative in
        # cmd, which "if errorlevel 1" would let through as success.
        self.kit.place_exe(self.target.programs["exit_with"])
        self.target.prepare(CAPS_AS_CTRL)  # what enable.cmd's reg query finds after a success; the stand-in changes nothing
        for script in ("enable.cmd", "disable.cmd"):
            for status in STATUSES:
                with self.subTest(script=script, status=status):
                    self.target.forget_kit()
                    with open(os.path.join(self.kit.path, "exit-status"), "w") as f:
                        f.write(str(status))
                    # Windows' cmd.exe may ask "Terminate batch job (Y/N)?" when a program of the
                    # script ends with Ctrl+C's status, and reads the answer from its own input:
                    # "N" lets the script go on to pass the status on, as it must.
                    ran = self.run_file(script, stdin=b"N\r\n")
                    self.assertEqual(ran.status == 0, status == 0, f"{script} with capsremap's {status}: {ran.said()}")

    @runner.needs("bind-mount", why="a folder that cannot be written")
    def test_the_kit_runs_from_a_folder_that_cannot_be_written(self):
        # A startup script's share, or Intune's content folder: the kit writes nothing there. Root
        # writes through any mode bits: the folder is a read-only mount.
        self.target.prepare(ABSENT)
        command = processes.in_read_only_mount(self.kit.path, self.host.command(self.kit.hosts("enable.cmd")[0]))
        ran = processes.run(command, env=self.host.environment(), cwd=self.kit.cwd)
        self.assertEqual((ran.status, self.target.state().read(VALUE)), (0, CAPS_AS_CTRL), ran.said())

    def test_a_user_without_administrator_rights_can_change_nothing_the_kit_keeps(self):
        # The kit keeps its map beside the Scancode Map: a user who could write the one could write
        # the other. Windows' access check refuses that user both; Wine lets every token through.
        self.target.prepare(CAPS_AS_CTRL)
        admits = self.target.known["a token without Administrators is an administrator's"]
        for name in (KIT_KEPT, VALUE):
            with self.subTest(name):
                ran = self.host.run([self.target.programs["without_admin"], self.host.reg, "add", self.target.key, "/v",
                                     name, "/t", "REG_BINARY", "/d", LONGER_MAP.hex(), "/f"])
                self.assertEqual(ran.status == 0, admits, ran.said())
        self.target.forget_kit()


@runner.needs("cmd", why="the README's lines are Command Prompt's")
class ReadmeCommands(runner.Case):
    """The README's own command lines (each marked as a block that this test runs), in Wine's
    cmd.exe here and Windows' own on the Windows legs."""

    def setUp(self):
        self.target = self.context
        self.host = self.target.host

    def run_block(self, name, script=None, fails=False):
        """Runs the README's block NAME (or `script`) as a file; what it printed."""
        path = os.path.join(self.target.scratch, name)
        with open(path, "w", newline="\r\n") as f:
            f.write(docs.tested_block(TEST, name) if script is None else script)
        ran = self.host.run([self.host.cmd, "/c", self.host.path(path)], cwd=self.target.scratch)
        self.assertEqual(ran.status != 0, fails, f"cmd's status for {name}: {ran.said()}")
        return ran.out.decode("utf-8", "replace").replace("\r\n", "\n")

    def test_look_keep_a_copy_set_undo_and_put_it_back(self):
        # reg export asks before it overwrites a file: each page starts with none.
        remove_copy = 'del "%USERPROFILE%\\keyboard-layout-backup.reg" 2>nul\nexit /b 0\n'
        for readme, page in docs.README_PAGES.items():
            with self.subTest(page):
                self.run_block("remove-copy.cmd", script=remove_copy)
                self.target.prepare(LONGER_MAP)
                out = self.run_block(f"{readme}-query.cmd")
                self.assertIn("    Scancode Map    REG_BINARY    " + LONGER_MAP.hex().upper() + "\n", out)
                self.run_block(f"{readme}-export.cmd")
                self.run_block(f"{readme}-delete.cmd")
                found = self.target.state()
                self.assertEqual((found.read(VALUE), found.read(OTHER_VALUE)), (ABSENT, OTHER_BYTES))
                self.run_block(f"{readme}-query.cmd", fails=True)  # no map: reg says so and fails
                # The line that puts the copy back stands in the prose, Command Prompt's form with %USERPROFILE%.
                restore = re.findall(r"`(reg import [^`]*%USERPROFILE%[^`]*)`", docs.read(page))
                self.assertEqual(len(restore), 1, f"{page}: Command Prompt's reg import line")
                self.run_block(f"{readme}-import.cmd", script=restore[0] + "\n")
                found = self.target.state()
                self.assertEqual((found.read(VALUE), found.read(OTHER_VALUE)), (LONGER_MAP, OTHER_BYTES))
                # Where Smart App Control blocks the exe: the same value without it, then undone.
                self.run_block(f"{readme}-set-value.cmd")
                self.assertEqual(self.target.state().read(VALUE), CAPS_AS_CTRL)
                # What reg prints where the remapping is set, as the README shows it.
                shown = docs.tested_block(TEST, f"{readme}-state.txt", verb="checks").splitlines()
                lines = self.run_block(f"{readme}-state.cmd").splitlines()
                self.assertIn(shown, [lines[at:at + len(shown)] for at in range(len(lines))], "reg query's answer")
                self.run_block(f"{readme}-delete.cmd")
                self.assertEqual(self.target.state().read(VALUE), ABSENT)
        self.run_block("remove-copy.cmd", script=remove_copy)
        # Another tool's map is not shown as capsremap's.
        self.target.prepare(LONGER_MAP)
        self.assertNotIn(shown[-1], self.run_block("readme-state.cmd").splitlines())
        self.assertEqual(docs.unread(TEST), [], "blocks of the READMEs marked as read here")


if __name__ == "__main__":
    runner.main(context=lambda programs: registry_target(programs, "keyboard-layout.kit-cmd.backup.json"))
