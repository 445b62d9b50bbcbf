#!/usr/bin/env python3
"""The fleet kit's PowerShell files (deploy/*.ps1: the inventory, the Intune Remediation pairs, the
Win32 app's detection), the files themselves, run as Intune runs them: Windows PowerShell 5.1,
`powershell.exe -NoProfile -ExecutionPolicy Bypass -File`, from Windows' System32 and from SysWOW64
(a Remediation runs 32-bit unless "Run script in 64-bit PowerShell" is Yes), from another current
folder that holds programs planted under the names of those the kit runs (support.kit). Each
table row is a file's run on a key as its row sets it; a detection changes nothing.

Runs on: msvc
Needs: machine-key

On Windows, where CAPSREMAP_E2E_CHANGE_THIS_MACHINE=1 (else the whole file is skipped), against
the machine's own Keyboard Layout key, put back as it was found. Wine has no PowerShell: the
scenarios action of the CI workflow runs this file on both Windows runners too.

  kit_powershell_test.py --programs BUILD/tests/programs.json [--capsremap PATH]
"""
from support import kit, runner
from support.keymap import ABSENT, CAPS_AS_CTRL, KIT_WRITTEN
from support.targets import registry_target


class KitPowerShell(runner.Case):
    def setUp(self):
        self.target = self.context
        self.kit = kit.Folder(self, self.target)

    def test_every_run_of_the_table(self):
        self.kit.check(kit.POWERSHELL_RUNS)

    def test_after_a_remediation_the_detections_say_a_restart_is_pending(self):
        # The remediation notes when it wrote the map, after the last start of Windows.
        self.target.prepare(ABSENT)
        self.target.forget_kit()
        for command in self.kit.hosts("remediate.ps1"):
            with self.subTest(command[0]):
                ran = self.kit.run(command)
                self.assertEqual(ran.status, 0, ran.said())
                self.assertIn(KIT_WRITTEN, self.target.oracle.call(self.target.key, "list").values)
                for name, status in (("detect.ps1", 0), ("detect-app.ps1", 0), ("inventory.ps1", 0)):
                    for detect in self.kit.hosts(name):
                        ran = self.kit.run(detect)
                        said = ran.out.decode("utf-8", "replace")
                        self.assertEqual(ran.status, status, ran.said())
                        self.assertIn("restart pending: written ", said)
                        self.assertLess(len(said), 2048, "a Remediation's output is cut at 2,048 characters")
        self.assertEqual(self.target.state().read("Scancode Map"), CAPS_AS_CTRL)


if __name__ == "__main__":
    runner.main(context=lambda programs: registry_target(programs, "keyboard-layout.kit-powershell.backup.json"))
