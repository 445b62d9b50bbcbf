#!/usr/bin/env python3
"""The cmd scripts that the docs give administrators, as they stand, under cmd.exe (Wine's here,
Windows' in the Windows job), started from another folder than theirs, as a deployment tool or a
startup script starts them. Each script is the block a doc marks with
<!-- tests/e2e/cmd_scripts_test.py runs this block as NAME -->.

Runs on: windows, msvc
Needs: wine, machine-key

Under Wine, and on Windows where CAPSREMAP_E2E_CHANGE_THIS_MACHINE=1 (else the whole file is
skipped). Each test needs cmd.exe; the read-only folder needs a bind mount (Wine, as root). What
a user without administrator rights is refused is Windows' to decide: Wine lets every token
through, and there those checks expect Wine's answer. The recipes' own key (HKLM\SOFTWARE\capsremap)
is put back as it was found.

  cmd_scripts_test.py --programs BUILD/tests/programs.json
"""
import os
import re

from support import docs, processes, recipes, runner
from support.keymap import ABSENT, CAPS_AS_CTRL, KEY, LONGER_MAP, OTHER_BYTES, OTHER_VALUE, RECIPES_KEY, VALUE
from support.targets import registry_target
from support.texts import EN_ALREADY, EN_ASSIGNED, EN_MENU, EN_RESET, INVALID_LANGUAGE, LANGUAGE_PROMPT

TEST = "tests/e2e/cmd_scripts_test.py"
# A run's record in capsremap.log: when and which script, what capsremap printed (or what putting a
# kept map back said), and how it ended: capsremap's exit status, an empty line before it.
RECORD = re.compile(r"(^\S[^\n]* (\S+\.cmd): started\n(.*?)\n\S[^\n]* \2: "
                    r"(capsremap exit status -?\d+|put back the map from before, status \d+|refused, capsremap did not run|left another map, capsremap did not run)\n)",
                    re.S | re.M)
ENDED = re.compile(r"capsremap exit status (-?\d+)")
# Another tool's map, as enable.cmd finds it and keeps it.
KEPT = ("REG_BINARY", LONGER_MAP)
# Kept maps that are no Scancode Map, and what the refusal names: the restore writes none of them.
BAD_KEPT_MAPS = (
    ("REG_SZ", "00&echo planted>{marker}", "it is not REG_BINARY"),
    ("REG_BINARY", b"", "it is empty"),
    ("REG_BINARY", CAPS_AS_CTRL + b"\0", "it is not whole DWORDs"),
    ("REG_BINARY", LONGER_MAP[:8] + bytes.fromhex("02000000") + LONGER_MAP[12:], "its count is 2, not 3"),
    ("REG_BINARY", LONGER_MAP[:-4] + bytes.fromhex("00004600"), "it does not end in a zero terminator"),
    ("REG_BINARY", b"\1" + LONGER_MAP[1:], "its first 8 bytes are not zero"),
    # 1028 bytes: one DWORD more than the most a kept map may hold.
    ("REG_BINARY", bytes(8) + (254).to_bytes(4, "little") + bytes.fromhex("1D003A00") * 253 + bytes(4),
     "it is longer than 1024 bytes"),
)
# cmd.exe's errorlevel for each exit status a run can end with: Ctrl+C's and a fast fail's are
# negative there.
STATUSES = (0, 1, 2, 3, -1073741510, -1073740791)


# Another tool's map kept already, by an earlier roll-out; and what enabling then says.
FIRST_KEPT = ("REG_BINARY", CAPS_AS_CTRL[:8] + bytes.fromhex("01000000 00000000"))
REFUSAL = f"another map is kept already in {RECIPES_KEY}; nothing was changed"
# The reg lines without capsremap, as recipes.Folder.check takes them.
REG_RUNS = (
    ("set-value.cmd", ABSENT, ABSENT, 0, ".*", CAPS_AS_CTRL, ABSENT),
    ("reset-value.cmd", CAPS_AS_CTRL, ABSENT, 0, ".*", ABSENT, ABSENT),
    # On a PC that is already clean: no failure, and nothing to say.
    ("reset-value.cmd", ABSENT, ABSENT, 0, "", ABSENT, ABSENT),
    # Keeping the map there would lose the one kept first.
    ("set-value.cmd", LONGER_MAP, FIRST_KEPT, 1, re.escape(f"set-value.cmd: {REFUSAL}\n"), LONGER_MAP, FIRST_KEPT),
)


def block(name, script=None):
    """The doc's block NAME, or `script` in its place."""
    return docs.tested_block(TEST, name) if script is None else script


@runner.needs("cmd", why="the docs' scripts are cmd scripts")
class DocCmdScripts(runner.Case):
    def setUp(self):
        self.target = self.context
        self.host = self.target.host
        self.recipes = recipes.Folder(self, self.target)
        self.folder = self.recipes.path
        self.recipes.forget()

    def place(self, name, script=None, exe=None):
        """Places the script (the doc's block NAME, or `script`) as recipes.Folder does; the cmd.exe
        command line that runs it."""
        return [self.host.cmd, "/c", self.recipes.place(name, block(name, script), exe)]

    def run_script(self, name, script=None, exe=None, stdin=b""):
        """Runs the script placed as above from another current folder; cmd's status and output."""
        ran = self.recipes.run([self.host.cmd, "/c"], name, block(name, script), exe, stdin)
        return ran.status, ran.out.decode("utf-8", "replace").replace("\r\n", "\n"), ran

    def script_succeeds(self, name, script=None, fails=False):
        status, out, ran = self.run_script(name, script)
        said = f"cmd's status for {name}: {ran.said()}"
        self.assertEqual(status != 0, fails, said)
        return out

    def log_path(self):
        return os.path.join(self.recipes.logs, "capsremap.log")

    def records(self):
        """Each run's record in the log: (script, what capsremap printed, its exit status)."""
        with open(self.log_path(), "rb") as f:
            log = f.read().decode("utf-8").replace("\r\n", "\n")
        found = RECORD.findall(log)
        self.assertEqual("".join(whole for whole, *_ in found), log, "the log holds records alone")
        return [(script, output, int(ENDED.fullmatch(end).group(1)) if ENDED.fullmatch(end) else end)
                for _, script, output, end in found]

    def without_admin(self, *command):
        """Runs a Windows program as a user of the PC without administrator rights would."""
        return self.host.run([self.target.programs["without_admin"], *command])

    def test_answers_files_scripts_and_pipe(self):
        self.script_succeeds("make-answers.cmd")
        for name, answers in (("enable.txt", b"2\r\n1\r\n"), ("disable.txt", b"2\r\n2\r\n")):
            with open(os.path.join(self.folder, name), "rb") as f:
                self.assertEqual(f.read(), answers, name)

        for script, before, log, after in (("enable.cmd", ABSENT, EN_ASSIGNED, CAPS_AS_CTRL),
                                           ("disable.cmd", CAPS_AS_CTRL, EN_RESET, ABSENT),
                                           ("disable.cmd", ABSENT, EN_ALREADY, ABSENT)):
            self.target.prepare(before)
            out = self.script_succeeds(script)
            self.assertEqual(self.records()[-1], (script, LANGUAGE_PROMPT + EN_MENU + log, 0), script)
            if script == "enable.cmd":
                self.assertIn("    Scancode Map    REG_BINARY    " + CAPS_AS_CTRL.hex().upper() + "\n", out,
                              "reg query's answer")
            self.assertEqual(self.target.state().read(VALUE), after, script)
        # Each run keeps its record: a later run never replaces an earlier one's.
        self.assertEqual([script for script, _, _ in self.records()], ["enable.cmd", "disable.cmd", "disable.cmd"])

        self.target.prepare(LONGER_MAP)
        out = self.script_succeeds("enable-piped.cmd")
        self.assertTrue(out.endswith(LANGUAGE_PROMPT + EN_MENU + EN_ASSIGNED), out)

    def test_either_script_first_on_a_pc_that_has_no_log_yet(self):
        # The first script a PC runs makes the log's folder and the log.
        self.script_succeeds("make-answers.cmd")
        for script, before, printed, after in (("disable.cmd", CAPS_AS_CTRL, EN_RESET, ABSENT),
                                               ("enable.cmd", ABSENT, EN_ASSIGNED, CAPS_AS_CTRL)):
            with self.subTest(script):
                self.recipes.forget()
                self.target.prepare(before)
                self.script_succeeds(script)
                self.assertEqual(self.records(), [(script, LANGUAGE_PROMPT + EN_MENU + printed, 0)])
                self.assertEqual(self.target.state().read(VALUE), after)

    def test_a_log_that_cannot_be_written_fails_before_capsremap_runs(self):
        # Something else already stands where the log's folder goes.
        self.script_succeeds("make-answers.cmd")
        # The folder holds only what these tests' scripts write: its log, the inventory's map.
        folder = os.path.dirname(self.log_path())
        try:
            with open(folder, "w") as f:
                f.write("not a folder")
            for script, before in (("enable.cmd", ABSENT), ("disable.cmd", CAPS_AS_CTRL)):
                with self.subTest(script):
                    self.target.prepare(before)
                    status, out, ran = self.run_script(script)
                    self.assertNotEqual(status, 0, ran.said())
                    self.assertIn(f"{script}: cannot write", ran.err.decode("utf-8", "replace"))
                    self.assertEqual(self.target.state().read(VALUE), before, "capsremap ran")
        finally:
            os.remove(folder)

    def test_the_readmes_look_keep_a_copy_undo_and_put_it_back(self):
        # reg export asks before it overwrites a file: each page starts with none.
        remove_copy = 'del "%USERPROFILE%\\keyboard-layout-backup.reg" 2>nul\nexit /b 0\n'
        for readme, page in (("readme", "README.md"), ("readme-ja", "README.ja.md")):
            with self.subTest(page):
                self.script_succeeds("remove-copy.cmd", script=remove_copy)
                self.target.prepare(LONGER_MAP)
                out = self.script_succeeds(f"{readme}-query.cmd")
                self.assertIn("    Scancode Map    REG_BINARY    " + LONGER_MAP.hex().upper() + "\n", out)
                self.script_succeeds(f"{readme}-export.cmd")
                self.script_succeeds(f"{readme}-delete.cmd")
                found = self.target.state()
                self.assertEqual((found.read(VALUE), found.read(OTHER_VALUE)), (ABSENT, OTHER_BYTES))
                self.script_succeeds(f"{readme}-query.cmd", fails=True)  # no map: reg says so and fails
                # The line that puts the copy back stands in the prose, Command Prompt's form with %USERPROFILE%.
                restore = re.findall(r"`(reg import [^`]*%USERPROFILE%[^`]*)`", docs.read(page))
                self.assertEqual(len(restore), 1, f"{page}: Command Prompt's reg import line")
                self.script_succeeds(f"{readme}-import.cmd", script=restore[0] + "\n")
                found = self.target.state()
                self.assertEqual((found.read(VALUE), found.read(OTHER_VALUE)), (LONGER_MAP, OTHER_BYTES))
                # Where Smart App Control blocks the exe: the same value without it, then undone.
                self.script_succeeds(f"{readme}-set-value.cmd")
                self.assertEqual(self.target.state().read(VALUE), CAPS_AS_CTRL)
                self.script_succeeds(f"{readme}-delete.cmd")
                self.assertEqual(self.target.state().read(VALUE), ABSENT)
        self.script_succeeds("remove-copy.cmd", script=remove_copy)

    def test_the_readmes_show_what_reg_prints_where_the_remapping_is_set(self):
        self.target.prepare(CAPS_AS_CTRL)
        for readme in ("readme", "readme-ja"):
            with self.subTest(readme):
                shown = docs.tested_block(TEST, f"{readme}-state.txt", verb="checks").splitlines()
                lines = self.script_succeeds(f"{readme}-state.cmd").splitlines()
                self.assertIn(shown, [lines[at:at + len(shown)] for at in range(len(lines))], "reg query's answer")
        # Another tool's map is not shown as capsremap's.
        self.target.prepare(LONGER_MAP)
        self.assertNotIn(shown[-1], self.script_succeeds("readme-state.cmd").splitlines())

    def test_an_answers_file_with_full_width_digits_changes_nothing_and_fails(self):
        # As a Japanese IME types them: each line is an invalid choice, and the answers run out.
        self.script_succeeds("make-answers.cmd")
        with open(os.path.join(self.folder, "enable.txt"), "wb") as f:
            f.write("２\r\n１\r\n".encode("utf-8"))
        self.target.prepare(ABSENT)
        status, _, ran = self.run_script("enable.cmd")
        self.assertEqual(status, 2, ran.said())
        self.assertEqual(self.records()[-1], ("enable.cmd", (LANGUAGE_PROMPT + INVALID_LANGUAGE) * 2 + LANGUAGE_PROMPT + "\n", 2))
        self.assertEqual(self.target.state().read(VALUE), ABSENT)

    def test_reg_lines_without_capsremap(self):
        self.recipes.check(REG_RUNS, [self.host.cmd, "/c"], TEST)

    def test_a_run_that_does_more_than_its_row_says_fails_it(self):
        # What the recipes' tables (REG_RUNS, the PowerShell recipes' RUNS) hold a run to: a
        # reset that also takes the key's other value, says more than its row or fails, fails it.
        delete = f'reg delete "HKLM\\{KEY}" /v "{{}}" /f >nul\n'
        reset = "@echo off\n" + delete.format(VALUE)
        row = ("planted.cmd", CAPS_AS_CTRL, ABSENT, 0, "", ABSENT, ABSENT)
        for script, passes in ((reset, True), (reset + delete.format(OTHER_VALUE), False), (reset + "echo more\n", False),
                               (reset + "exit /b 1\n", False)):
            with self.subTest(script=script):
                self.target.prepare(CAPS_AS_CTRL)
                ran = self.run_script("planted.cmd", script=script)[2]
                if passes:
                    self.recipes.verify(row, ran)
                else:
                    self.assertRaises(AssertionError, self.recipes.verify, row, ran)

    def test_enabling_over_another_map_keeps_it_once_and_the_way_back_gives_it_back(self):
        self.script_succeeds("make-answers.cmd")
        for enable, undo in (("enable.cmd", "disable.cmd"), ("set-value.cmd", "reset-value.cmd")):
            with self.subTest(enable):
                self.target.prepare(LONGER_MAP)
                self.script_succeeds(enable)
                self.assertEqual((self.target.state().read(VALUE), self.target.kept()), (CAPS_AS_CTRL, KEPT))
                self.script_succeeds(enable)  # capsremap's own map there now: nothing kept over the first
                self.script_succeeds(undo)
                found = self.target.state()
                self.assertEqual((found.read(VALUE), found.read(OTHER_VALUE), self.target.kept()),
                                 (LONGER_MAP, OTHER_BYTES, ABSENT), "the map from before, byte for byte")
                # Nothing kept now, and the map there is not capsremap's: a second way back leaves it.
                self.script_succeeds(undo)
                self.assertEqual(self.target.state().read(VALUE), LONGER_MAP)
        self.assertEqual(self.records()[-1][2], "left another map, capsremap did not run")

    def test_where_another_map_is_kept_already_or_the_value_is_no_map_enabling_changes_nothing(self):
        # set-value.cmd's refusal is a row of REG_RUNS.
        self.script_succeeds("make-answers.cmd")
        self.target.keep(*FIRST_KEPT)
        self.target.prepare(LONGER_MAP)
        status, _, ran = self.run_script("enable.cmd")
        self.assertEqual(status, 1, ran.said())
        self.assertEqual((self.target.state().read(VALUE), self.target.kept()), (LONGER_MAP, FIRST_KEPT))
        self.assertEqual(self.records(), [("enable.cmd", f"enable.cmd: {REFUSAL}", "refused, capsremap did not run")])
        # Nor where the value there is no map: it could not be put back as it was.
        self.recipes.forget()
        self.target.prepare(CAPS_AS_CTRL + b"\0")
        status, _, ran = self.run_script("enable.cmd")
        self.assertEqual((status, self.target.state().read(VALUE), self.target.kept()), (1, CAPS_AS_CTRL + b"\0", ABSENT),
                         ran.said())
        self.assertEqual(self.records(), [("enable.cmd", "enable.cmd: the Scancode Map there is not a valid map: it is not "
                                           "whole DWORDs; nothing was changed", "refused, capsremap did not run")])

    def test_a_kept_map_that_is_no_scancode_map_is_refused_and_nothing_it_holds_runs(self):
        marker = os.path.join(self.folder, "MARKER")
        self.target.prepare(CAPS_AS_CTRL)
        for kind, data, fault in BAD_KEPT_MAPS:
            with self.subTest(fault):
                if isinstance(data, str):
                    data = data.format(marker=self.host.path(marker)).encode("utf-16-le") + b"\0\0"
                self.target.keep(kind, data)
                status, out, ran = self.run_script("reset-value.cmd")
                self.assertEqual(status, 1, ran.said())
                self.assertIn(f"reset-value.cmd: the map kept in {RECIPES_KEY} is not a valid map: {fault}; "
                              "nothing was changed\n", out)
                self.assertEqual(self.target.state().read(VALUE), CAPS_AS_CTRL, "the value after a refusal")
                self.assertFalse(os.path.exists(marker), "the kept map ran as a command")
        self.assertEqual(self.target.kept(), (kind, data), "a refused map stays kept")
        # disable.cmd refuses it the same way, and capsremap does not delete the value either.
        self.script_succeeds("make-answers.cmd")
        status, _, ran = self.run_script("disable.cmd")
        self.assertEqual((status, self.target.state().read(VALUE)), (1, CAPS_AS_CTRL), ran.said())
        self.assertEqual(self.records()[-1][0::2], ("disable.cmd", "put back the map from before, status 1"))

    def test_a_log_folder_that_a_user_made_first_is_refused(self):
        # A user of the PC, without administrator rights, makes the folder first and leaves a
        # folder in it; enable.cmd, run as SYSTEM, must neither write there nor run capsremap.
        self.script_succeeds("make-answers.cmd")
        logs = os.path.dirname(self.log_path())
        planted = self.without_admin(self.host.cmd, "/c", "mkdir", self.host.path(os.path.join(logs, "planted")))
        self.assertEqual(planted.status, 0, planted.said())
        self.target.prepare(ABSENT)
        status, _, ran = self.run_script("enable.cmd")
        self.assertEqual(status, 1, ran.said())
        self.assertRegex(ran.err.decode("utf-8", "replace"), r"enable\.cmd: cannot write its log: \S+ was not made by "
                         r"these scripts; look at it, then remove it; nothing was changed")
        self.assertEqual((self.target.state().read(VALUE), os.listdir(logs)), (ABSENT, ["planted"]), "capsremap ran")
        # Once the scripts made it, that user can write neither into it nor the kept map: Windows'
        # access checks say so; Wine lets every token through.
        self.recipes.forget()
        self.script_succeeds("enable.cmd")
        admits = self.target.known["a token without Administrators is an administrator's"]
        for attempt in ([self.host.cmd, "/c", "mkdir", self.host.path(os.path.join(logs, "planted"))],
                        [self.host.reg, "add", RECIPES_KEY, "/v", "Scancode Map before", "/t", "REG_BINARY",
                         "/d", "00", "/f"]):
            with self.subTest(attempt[-1]):
                ran = self.without_admin(*attempt)
                self.assertEqual(ran.status == 0, admits, ran.said())

    def test_every_failure_comes_out_as_one(self):
        # A stand-in for capsremap.exe with each status: Ctrl+C's and a fast fail's are negative in
        # cmd, which "if errorlevel 1" would let through as success.
        self.script_succeeds("make-answers.cmd")
        self.target.prepare(CAPS_AS_CTRL)  # what enable.cmd's reg query finds after a success; the stand-in changes nothing
        for script in ("enable.cmd", "disable.cmd", "enable-piped.cmd"):
            for status in STATUSES:
                with self.subTest(script=script, status=status):
                    with open(os.path.join(self.folder, "exit-status"), "w") as f:
                        f.write(str(status))
                    # Windows' cmd.exe may ask "Terminate batch job (Y/N)?" when a program of the
                    # script ends with Ctrl+C's status, and reads the answer from its own input:
                    # "N" lets the script go on to pass the status on, as it must.
                    got, out, ran = self.run_script(script, exe=self.target.programs["exit_with"], stdin=b"N\r\n")
                    self.assertEqual(got == 0, status == 0, f"{script} with capsremap's {status}: {ran.said()}")

    @runner.needs("bind-mount", why="a folder that cannot be written")
    def test_enable_from_a_folder_that_cannot_be_written(self):
        # A startup script on a read-only share: the log goes to the PC's own disk, so capsremap
        # still runs. Root writes through any mode bits: the folder is a read-only mount.
        self.script_succeeds("make-answers.cmd")
        command = self.place("enable.cmd")
        self.target.prepare(ABSENT)
        ran = processes.run(processes.in_read_only_mount(self.folder, self.host.command(command)),
                            env=self.host.environment())
        self.assertEqual(self.target.state().read(VALUE), CAPS_AS_CTRL, f"capsremap did not run: {ran.said()}")
        self.assertEqual(ran.status, 0, ran.said())
        self.assertEqual(self.records(), [("enable.cmd", LANGUAGE_PROMPT + EN_MENU + EN_ASSIGNED, 0)], "the log")


if __name__ == "__main__":
    runner.main(context=lambda programs: registry_target(programs, "keyboard-layout.cmd.backup.json", recipes=True))
