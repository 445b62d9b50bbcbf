#!/usr/bin/env python3
"""capsremap.exe on a console as Windows hands it over, through a pseudo console: keys written to
the console's input, its VT output played onto a screen (pseudo_console.exe).

  pseudo_console_test.py --target wine --exe capsremap.exe --driver pseudo_console.exe HELPERS
                         --shim console_shim.exe --prefix WINEPREFIX --backup FILE
  pseudo_console_test.py --target windows --exe capsremap.exe --driver pseudo_console.exe HELPERS
                         --backup FILE
HELPERS: --reg-value reg_value.exe --key-dacl key_dacl.exe --raw-parent raw_parent.exe
         --console-keys console_keys.exe

On Windows the driver starts capsremap.exe itself in the pseudo console (or cmd.exe /c
capsremap.exe), and the tests change the machine's own Keyboard Layout key only where
CAPSREMAP_E2E_CHANGE_THIS_MACHINE=1, keeping it in a backup as the end-to-end tests do; under
Wine the prefix's key is kept and put back the same way. Under Wine,
a program started in a pseudo console gets no console on its standard handles: console_shim.exe
gives it CONIN$ and CONOUT$ and ends, so that capsremap.exe is then alone on the console. Wine's
console host ends without a Ctrl+C event when 0x03 is written to it, so Ctrl+C runs on Windows only;
and it honours neither virtual terminal input nor DISABLE_NEWLINE_AUTO_RETURN, so the test of a
parent that leaves them passes there whatever capsremap does: only conhost shows them.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import unittest

TESTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path[:0] = [TESTS, os.path.join(TESTS, "e2e")]
import e2e  # noqa: E402  the texts, as the user must see them, and the registry of each target
import unittest_run  # noqa: E402

ARGS = None
TARGET = None
STATUS_CONTROL_C_EXIT = 0xC000013A


def windows_path(path):
    """A path as the Windows programs see it: under Wine, a Linux path is on drive Z:."""
    path = os.path.abspath(path)
    return "Z:" + path.replace("/", "\\") if ARGS.target == "wine" else path


def transcript(text):
    return text.rstrip("\n").split("\n")


class PseudoConsole(unittest.TestCase):
    def cmd(self):
        return os.path.join(TARGET.system32, "cmd.exe") if ARGS.target == "windows" else e2e.CMD_EXE

    def run_driver(self, options, program, seconds=60):
        """pseudo_console.exe with `options` on `program`; its exit status, stdout and stderr."""
        command = [ARGS.driver, "--seconds", str(seconds), *options]
        if ARGS.target == "wine":
            command = ["wine", *command, "--shim", windows_path(ARGS.shim)]
        # Through files: Wine's helpers may hold on to a pipe.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            status = subprocess.run([*command, "--", *program], stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                    env=TARGET.environment(quiet=True), timeout=300).returncode
            out.seek(0)
            err.seek(0)
            return (status, out.read().decode("utf-8", "replace").replace("\r\n", "\n"),
                    err.read().decode("utf-8", "replace"))

    def drive(self, steps, last, through_cmd=False, parent=None):
        """Runs capsremap.exe (or cmd.exe /c capsremap.exe, or PARENT capsremap.exe) in a pseudo
        console with the steps [(prompt, keys)...]; returns its exit status and the final screen's
        lines."""
        options = ["--last", last]
        for prompt, keys in steps:
            # A step without keys waits for a whole line anywhere on the screen.
            options += ["--expect", prompt, "--type", keys] if keys is not None else ["--line", prompt]
        program = [windows_path(ARGS.exe)]
        if through_cmd:
            program = [self.cmd(), "/c", *program]
        if parent:
            program = [windows_path(parent), *program]
        status, screen, said = self.run_driver(options, program)
        self.assertEqual(status, 0, f"the driver failed:\n{said}")
        lines = screen.rstrip("\n").split("\n")
        self.assertTrue(lines[-1].startswith("[exit "), lines)
        return int(lines[-1][len("[exit "):-1]), lines[:-1]

    def test_the_driver_waits_for_a_prompt_at_the_end_of_the_last_line(self):
        # "Select an" shows on the last line, but not where a prompt leaves the cursor: the step
        # waits, then fails. capsremap.exe goes when its console does.
        TARGET.prepare(e2e.ABSENT)
        status, _, said = self.run_driver(["--expect", "> ", "--type", "2\\r", "--expect", "Select an"],
                                          [windows_path(ARGS.exe)], seconds=10)
        self.assertEqual(status, 1, said)
        self.assertIn('the prompt "Select an" did not come in 10 s', said)
        self.assertIn("Select an operation >", said)

    def test_japanese_enable_as_the_console_shows_it(self):
        TARGET.prepare(e2e.ABSENT)
        menu = e2e.JA_MENU.split("\n")[-1]
        # The menu again only once the invalid answer is told: until then the first menu's prompt
        # is still the last line.
        status, screen = self.drive([("> ", "1\\r"), (menu, "x\\r"), (e2e.JA_INVALID.rstrip("\n"), None), (menu, "1\\r")],
                                    e2e.JA_ASSIGNED.split("\n")[-2], through_cmd=True)
        expected = (e2e.LANGUAGE_PROMPT.rstrip() + " 1\n" + e2e.JA_MENU.rstrip() + " x\n" + e2e.JA_INVALID +
                    e2e.JA_MENU.rstrip() + " 1\n" + e2e.JA_ASSIGNED)
        # Started by cmd.exe, capsremap.exe shares the console: no wait for Enter.
        self.assertEqual((status, screen), (0, transcript(expected)))
        self.assertEqual(TARGET.read(e2e.VALUE), e2e.CAPS_AS_CTRL)

    def test_alone_on_its_console_the_outcome_stays_until_enter(self):
        TARGET.prepare(e2e.ABSENT)
        wait = e2e.EN_NO_RIGHTS.split("\n")[-1]
        status, screen = self.drive([("> ", "2\\r"), ("Select an operation > ", "1\\r"), (wait, "\\r")], wait)
        self.assertEqual(status, 0)
        self.assertEqual(screen[-4:], transcript("Select an operation > 1\n" + e2e.EN_ASSIGNED + wait))
        self.assertEqual(TARGET.read(e2e.VALUE), e2e.CAPS_AS_CTRL)

    def test_ctrl_z_then_enter_at_the_menu_ends_input(self):
        TARGET.prepare(e2e.LONGER_MAP)
        status, screen = self.drive([("> ", "2\\r"), ("Select an operation > ", "\\x1a\\r")], "")
        self.assertEqual(status, 2, screen)
        self.assertTrue(any(line.startswith("Select an operation >") for line in screen), screen)
        self.assertEqual(TARGET.read(e2e.VALUE), e2e.LONGER_MAP)

    def test_a_parent_that_left_the_console_in_other_modes(self):
        # raw_parent leaves character mode, virtual terminal input and DISABLE_NEWLINE_AUTO_RETURN.
        # Home before the answer: with virtual terminal input, ESC [ H would be part of it.
        TARGET.prepare(e2e.ABSENT)
        status, screen = self.drive([("> ", "\\x1b[H2\\r"), ("Select an operation > ", "1\\r")], "modes given back",
                                    parent=ARGS.raw_parent)
        expected = (e2e.LANGUAGE_PROMPT.rstrip() + " 2\n" + e2e.EN_MENU.rstrip() + " 1\n" + e2e.EN_ASSIGNED +
                    "modes given back")
        # Every line at column 1: a bare "\n" would leave the next one where the last ended.
        self.assertEqual((status, screen), (0, transcript(expected)))
        self.assertEqual(TARGET.read(e2e.VALUE), e2e.CAPS_AS_CTRL)

    def test_ctrl_z_key_events_end_input_through_the_console_code(self):
        for keys, read in (("ctrl-z", "end of input"), ("text", "line 31")):
            status, screen, said = self.run_driver(["--last", read], [windows_path(ARGS.console_keys), keys])
            self.assertEqual(status, 0, f"the driver failed:\n{said}")
            self.assertEqual(screen.rstrip("\n").split("\n")[-2:], [read, "[exit 0]"], keys)

    def test_ctrl_c_at_the_menu_ends_the_run(self):
        if ARGS.target == "wine":
            self.skipTest("Wine's console host ends without a Ctrl+C event")
        TARGET.prepare(e2e.ABSENT)
        status, screen = self.drive([("> ", "2\\r"), ("Select an operation > ", "\\x03")], "")
        self.assertEqual(status, STATUS_CONTROL_C_EXIT, screen)
        self.assertEqual(TARGET.read(e2e.VALUE), e2e.ABSENT)


def main():
    global ARGS, TARGET
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--target", choices=["wine", "windows"], required=True)
    for option in ("--exe", "--driver"):
        parser.add_argument(option, required=True)
    parser.add_argument("--shim", help="wine target: console_shim.exe")
    parser.add_argument("--prefix", help="wine target: the Wine prefix")
    parser.add_argument("--backup", required=True, help="where the key is kept meanwhile")
    for option in ("--reg-value", "--key-dacl", "--raw-parent", "--console-keys"):
        parser.add_argument(option, required=True, help="a helper built with the tests")
    ARGS, rest = parser.parse_known_args()
    # The registry's oracle, and the key's DACL for its backup.
    helpers = {"reg_value": os.path.abspath(ARGS.reg_value), "key_dacl": os.path.abspath(ARGS.key_dacl)}
    TARGET = e2e.registry_target(ARGS.target, ARGS.exe, ARGS.prefix, helpers, ARGS.backup)
    try:
        unittest_run.run(rest)
    finally:
        TARGET.close()


if __name__ == "__main__":
    main()
