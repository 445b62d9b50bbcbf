#!/usr/bin/env python3
"""The PowerShell recipes that the docs give administrators, each block as a file of its own, run
as Intune runs them: Windows PowerShell 5.1, `powershell.exe -NoProfile -ExecutionPolicy Bypass
-File`. Each is the block a doc marks with
<!-- tests/e2e/powershell_recipes_test.py runs this block as NAME -->; workflow_test checks
that each is one of RUNS.

Runs on: msvc

On Windows, where CAPSREMAP_E2E_CHANGE_THIS_MACHINE=1 (else the whole file is skipped), against
the machine's own Keyboard Layout key and the recipes' key, both put back as they were found. Wine
has no PowerShell: the scenarios action of the CI workflow runs this file on both Windows runners
too, with the bundle's exe.

  powershell_recipes_test.py --programs BUILD/tests/programs.json [--capsremap PATH]
"""
import os
import re
import shutil
import tempfile

from support import docs, runner
from support.keymap import ABSENT, CAPS_AS_CTRL, LONGER_MAP, OTHER_BYTES, OTHER_VALUE, VALUE
from support.targets import registry_target

TEST = "tests/e2e/powershell_recipes_test.py"
KEPT = ("REG_BINARY", LONGER_MAP)
NOT_A_MAP = ("REG_BINARY", LONGER_MAP[:-4] + bytes.fromhex("00004600"))
# Each run: the block, the Keyboard Layout value and the kept map before it, and then its exit
# status, what it prints (a pattern, "." matching line ends too), the value and the kept map after
# it. A detection changes nothing; a remediation's effect is what the PC keeps.
RUNS = (
    ("inventory.ps1", ABSENT, ABSENT, 0, r"\S+\tnone\n", ABSENT, ABSENT),
    ("inventory.ps1", CAPS_AS_CTRL, ABSENT, 0, r"\S+\tcapsremap\n", CAPS_AS_CTRL, ABSENT),
    ("inventory.ps1", LONGER_MAP, ABSENT, 1, r"\S+\tother: 00-00-00-00-00-00-00-00-03-00\S+\n", LONGER_MAP, KEPT),
    ("inventory.ps1", LONGER_MAP, NOT_A_MAP, 1, r"\S+\tother \(another map is kept already\): \S+\n", LONGER_MAP,
     NOT_A_MAP),
    ("detect.ps1", LONGER_MAP, ABSENT, 1, "", LONGER_MAP, ABSENT),
    ("detect.ps1", CAPS_AS_CTRL, ABSENT, 0, "", CAPS_AS_CTRL, ABSENT),
    ("remediate.ps1", LONGER_MAP, ABSENT, 0, "", CAPS_AS_CTRL, KEPT),
    ("remediate.ps1", CAPS_AS_CTRL, KEPT, 0, "", CAPS_AS_CTRL, KEPT),
    ("remediate.ps1", ABSENT, ABSENT, 0, "", CAPS_AS_CTRL, ABSENT),
    ("remediate.ps1", LONGER_MAP, NOT_A_MAP, 1, r"another map is kept already in \S+; nothing was changed\n",
     LONGER_MAP, NOT_A_MAP),
    ("detect-undo.ps1", CAPS_AS_CTRL, KEPT, 1, "", CAPS_AS_CTRL, KEPT),
    ("detect-undo.ps1", LONGER_MAP, ABSENT, 0, "", LONGER_MAP, ABSENT),
    ("remediate-undo.ps1", CAPS_AS_CTRL, KEPT, 0, "", LONGER_MAP, ABSENT),
    ("remediate-undo.ps1", CAPS_AS_CTRL, ABSENT, 0, "", ABSENT, ABSENT),
    ("remediate-undo.ps1", LONGER_MAP, ABSENT, 0, "", LONGER_MAP, ABSENT),
    ("remediate-undo.ps1", CAPS_AS_CTRL, NOT_A_MAP, 1, r"the map kept in \S+ is not a valid map: it does not end in "
     r"a zero terminator; nothing was changed\n", CAPS_AS_CTRL, NOT_A_MAP),
    ("detect-app.ps1", CAPS_AS_CTRL, ABSENT, 0, r"Caps Lock is left Ctrl\n", CAPS_AS_CTRL, ABSENT),
    ("detect-app.ps1", LONGER_MAP, ABSENT, 1, "", LONGER_MAP, ABSENT),
    # Beside capsremap.exe (and enable.cmd, common.cmd and the answers files).
    ("enable-pipe.ps1", LONGER_MAP, ABSENT, 0, ".*", CAPS_AS_CTRL, ABSENT),
    ("enable.ps1", LONGER_MAP, ABSENT, 0, r".*Scancode Map    REG_BINARY    0000000000000000020000001D003A0000000000\n.*",
     CAPS_AS_CTRL, KEPT),
    ("enable-captured.ps1", ABSENT, ABSENT, 0, r".*Select language\n.*", CAPS_AS_CTRL, ABSENT),
)
CMD_TEST = "tests/e2e/cmd_scripts_test.py"


class DocPowerShellRecipes(runner.Case):
    def test_every_block_runs_as_intune_runs_it(self):
        target = self.context
        folder = tempfile.mkdtemp(prefix="capsremap-ps-", dir=target.scratch)
        self.addCleanup(shutil.rmtree, folder)
        # enable.cmd's log folder, which goes with the recipes' key that notes it
        self.addCleanup(shutil.rmtree, os.path.join(target.host.program_data(), "capsremap"), ignore_errors=True)
        shutil.copyfile(target.exe, os.path.join(folder, "capsremap.exe"))
        for name in ("enable.cmd", "common.cmd"):
            with open(os.path.join(folder, name), "w", newline="\r\n") as f:
                f.write(docs.tested_block(CMD_TEST, name))
        for name, answers in (("enable.txt", "2\r\n1\r\n"), ("disable.txt", "2\r\n2\r\n")):
            with open(os.path.join(folder, name), "w", newline="") as f:
                f.write(answers)
        for name, before, kept, status, printed, after, kept_after in RUNS:
            with self.subTest(name=name, before=before, kept=kept):
                target.prepare(before)
                target.forget_recipes()
                if kept is not ABSENT:
                    target.keep(*kept)
                script = os.path.join(folder, name)
                with open(script, "w", encoding="utf-8-sig", newline="\r\n") as f:
                    f.write(docs.tested_block(TEST, name))
                ran = target.host.run(["powershell.exe", "-NoProfile", "-ExecutionPolicy", "Bypass", "-File", script])
                out = ran.out.decode("utf-8", "replace").replace("\r\n", "\n")
                self.assertEqual(ran.status, status, ran.said())
                self.assertIsNotNone(re.fullmatch(printed, out, re.S), f"what it printed: {ran.said()}")
                found = target.state()
                self.assertEqual((found.read(VALUE), found.read(OTHER_VALUE), target.kept()),
                                 (after, OTHER_BYTES, kept_after), ran.said())


if __name__ == "__main__":
    runner.main(context=lambda programs: registry_target(programs, "keyboard-layout.powershell.backup.json",
                                                         recipes=True))
