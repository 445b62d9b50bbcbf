#!/usr/bin/env python3
"""The PowerShell recipes that the docs give administrators, each block as a file of its own, run
as Intune runs them: Windows PowerShell 5.1, `powershell.exe -NoProfile -ExecutionPolicy Bypass
-File`. Each is the block a doc marks with
<!-- tests/e2e/powershell_recipes_test.py runs this block as NAME -->; workflow_test checks
that each is one of RUNS.

Runs on: msvc
Needs: machine-key

On Windows, where CAPSREMAP_E2E_CHANGE_THIS_MACHINE=1 (else the whole file is skipped), against
the machine's own Keyboard Layout key and the recipes' key, both put back as they were found. Wine
has no PowerShell: the scenarios action of the CI workflow runs this file on both Windows runners
too, with the bundle's exe.

  powershell_recipes_test.py --programs BUILD/tests/programs.json [--capsremap PATH]
"""
from support import docs, recipes, runner
from support.keymap import ABSENT, CAPS_AS_CTRL, LONGER_MAP
from support.targets import registry_target

TEST = "tests/e2e/powershell_recipes_test.py"
KEPT = ("REG_BINARY", LONGER_MAP)
NOT_A_MAP = ("REG_BINARY", LONGER_MAP[:-4] + bytes.fromhex("00004600"))
# Each run, as recipes.Folder.check takes it: the block, the Keyboard Layout value and the kept map
# before it, its exit status, what it prints, and the value and the kept map after it. A detection
# changes nothing; a remediation's effect is what the PC keeps.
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
    ("enable-pipe.ps1", LONGER_MAP, ABSENT, 0, ".*", CAPS_AS_CTRL, ABSENT),
    ("enable.ps1", LONGER_MAP, ABSENT, 0, r".*Scancode Map    REG_BINARY    0000000000000000020000001D003A0000000000\n.*",
     CAPS_AS_CTRL, KEPT),
    ("enable-captured.ps1", ABSENT, ABSENT, 0, r".*Select language\n.*", CAPS_AS_CTRL, ABSENT),
)
POWERSHELL = ("powershell.exe", "-NoProfile", "-ExecutionPolicy", "Bypass", "-File")


class DocPowerShellRecipes(runner.Case):
    def test_every_block_runs_as_intune_runs_it(self):
        # Beside capsremap.exe: enable.cmd, common.cmd and the answers files.
        folder = recipes.Folder(self, self.context)
        folder.place("enable.cmd", docs.tested_block(recipes.CMD_TEST, "enable.cmd"))
        answers = folder.run([self.context.host.cmd, "/c"], "make-answers.cmd",
                             docs.tested_block(recipes.CMD_TEST, "make-answers.cmd"))
        self.assertEqual(answers.status, 0, answers.said())
        folder.check(RUNS, POWERSHELL, TEST, encoding="utf-8-sig")


if __name__ == "__main__":
    runner.main(context=lambda programs: registry_target(programs, "keyboard-layout.powershell.backup.json",
                                                         recipes=True))
