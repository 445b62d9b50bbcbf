#!/usr/bin/env python3
"""The fleet kit's files (deploy/) as the checkout holds them, and what can be read of them where no
Windows runs them: the tests that run them are kit_cmd_test (Wine's cmd here, Windows' on the
Windows legs) and kit_powershell_test (the Windows legs alone).

Runs on: native

- Each is plain ASCII with CRLF line ends only, the last line ended too: cmd is reported to miss
  labels in a batch file with LF line ends, and a .ps1's signature covers its bytes.
- None names a place where every user may create files first (%ProgramData%, %TEMP%, %PUBLIC%),
  passes reg a variable's value unquoted, or calls a program by its bare name.
- Each PowerShell file stops at the first failure and exits non-zero with what failed; no
  detection (the inventory, the detections of the Remediation pairs and of the Win32 app) writes.

  kit_files_test.py --programs BUILD/tests/programs.json
"""
import os
import re

from support import kit, runner


def read(name):
    with open(os.path.join(kit.FOLDER, name), "rb") as f:
        return f.read()


def powershell_faults(text):
    """What keeps a PowerShell file from stopping at its first failure and saying so."""
    code = [line for line in text.splitlines() if line.strip() and not line.lstrip().startswith("#")]
    faults = []
    if not code or code[0].strip() != "$ErrorActionPreference = 'Stop'":
        faults.append("its first line is not $ErrorActionPreference = 'Stop'")
    if not any(re.match(r"trap \{.*\bexit 1 \}$", line.strip()) for line in code):
        faults.append("no trap that says what failed and exits 1")
    return faults


class KitFiles(runner.Case):
    def test_each_file_is_ascii_with_crlf_line_ends(self):
        self.assertTrue(kit.FILES)
        for name in kit.FILES:
            with self.subTest(name):
                self.assertEqual(kit.line_faults(read(name)), [])
        self.assertEqual(kit.line_faults(b"@echo off\r\nrem caf\xc3\xa9\nexit /b 0"),
                         ["not plain ASCII", "a line end other than CRLF", "no line end after its last line"])

    def test_no_file_can_be_led_astray_by_what_a_user_can_write(self):
        for name in kit.FILES:
            with self.subTest(name):
                self.assertEqual(kit.unsafe(read(name).decode("ascii")), [])
        planted = ('reg query x\r\nfor /f %%a in (\'findstr x\') do echo\r\n"%reg%" add k /d %map% /f\r\n'
                   "echo %TEMP%\r\n$log = \"$env:ProgramData\\x\"\r\nrem reg query\r\nset \"reg=reg.exe\"\r\n"
                   "set \"reg=%system%\\reg.exe\"\r\n")
        self.assertEqual(kit.unsafe(planted), ["line 1: a program by its bare name", "line 2: a program by its bare name",
                                               "line 3: reg data from a variable, unquoted",
                                               "line 4: a place where every user may create files first",
                                               "line 5: a place where every user may create files first",
                                               "line 7: a program by its bare name"])

    def test_each_powershell_file_stops_at_a_failure_and_no_detection_writes(self):
        scripts = [name for name in kit.FILES if name.endswith(".ps1")]
        self.assertTrue(set(kit.DETECTIONS) <= set(scripts))
        for name in scripts:
            with self.subTest(name):
                text = read(name).decode("ascii")
                self.assertEqual(powershell_faults(text), [])
                if name in kit.DETECTIONS:
                    self.assertEqual(kit.WRITES.findall(text), [], "a detection changes nothing")
        self.assertEqual(powershell_faults("# x\r\ntrap { exit 0 }\r\n"),
                         ["its first line is not $ErrorActionPreference = 'Stop'", "no trap that says what failed and exits 1"])
        for write in ("$key.SetValue('x', 1)", "$base.OpenSubKey('SYSTEM\\x', $true)", "Remove-ItemProperty -Path x",
                      "reg.exe add HKLM\\x"):
            with self.subTest(write):
                self.assertTrue(kit.WRITES.search(write))


if __name__ == "__main__":
    runner.main()
