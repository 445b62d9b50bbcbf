#!/usr/bin/env python3
"""capsremap.exe on a console as Windows hands it over, through a pseudo console: keys written to
the console's input, its VT output drawn by pyte (support.terminal, on the relay pseudo_console.exe),
which answers the console host's queries as a terminal does.

Runs on: windows, msvc
Needs: wine, machine-key, console

Under Wine, and on Windows the machine's key, where CAPSREMAP_E2E_CHANGE_THIS_MACHINE=1 (else the
whole file is skipped). On Windows the driver starts capsremap.exe itself in the pseudo console
(or cmd.exe /c capsremap.exe). Under Wine a program started in a pseudo console gets no console
on its standard handles: pseudo_console_shim.exe gives it CONIN$ and CONOUT$ and ends, so that
capsremap.exe is then alone on the console. Only conhost shows Ctrl+C typed into the console
(Wine's host ends without a Ctrl+C event: that test expects Wine's known answer there), and a parent's
virtual terminal input and DISABLE_NEWLINE_AUTO_RETURN (Wine's console honours neither: that test
passes there whatever capsremap does with them).

  pseudo_console_test.py --programs BUILD/tests/programs.json
"""
import codecs
import os
import shutil

from support import runner
from support.keymap import ABSENT, CAPS_AS_CTRL, LONGER_MAP, VALUE
from support.targets import STATUS_CONTROL_C_EXIT, registry_target
from support.terminal import on_pseudo_console
from support.texts import (EN_ASSIGNED, EN_MENU, EN_MENU_PROMPT, EN_WAIT, INVALID_LANGUAGE, JA_ASSIGNED,
                           JA_INVALID, JA_MENU, JA_MENU_PROMPT, LANGUAGE, LANGUAGE_PROMPT, screen_lines, typed)

READING = "reading with line input, echo and no virtual terminal input"  # what raw_parent.exe saw


@runner.needs("registry-oracle", why="the console is Windows'")
class PseudoConsole(runner.Case):
    def setUp(self):
        self.target = self.context
        self.host = self.target.host

    def program(self, name):
        return self.host.path(self.target.programs[name])

    def terminal(self, program):
        """A terminal on the relay running `program` in a pseudo console. A wait that fails says,
        besides the screen, the output as it came and what the relay said, the key as it is then."""
        return on_pseudo_console(self.host, self.target.programs, program,
                                 about=lambda: f"\nthe Keyboard Layout key: {self.target.state().values}")

    def run_to_end(self, program, last):
        """Runs `program` until its end and the last line `last`; its status and the screen's lines."""
        with self.terminal(program) as terminal:
            return terminal.finish(last)

    def drive(self, steps, last, program=None, through_cmd=False, parent=None):
        """Runs capsremap.exe (or `program`, under cmd.exe /c, or under raw_parent.exe with the
        options `parent`) in a pseudo console with the steps [(prompt, keys)...]; returns its exit
        status and the final screen's lines. A step waits for its prompt at the end of the last
        line, then types its keys ("\\r" is Enter, "\\xHH" any byte); one whose keys are None waits
        for a whole line anywhere on the screen instead."""
        program = [program or self.host.path(self.target.exe)]
        if through_cmd:
            program = [self.host.cmd, "/c", *program]
        if parent is not None:
            program = [self.program("raw_parent"), *parent, *program]
        with self.terminal(program) as terminal:
            for prompt, keys in steps:
                if keys is None:
                    terminal.line(prompt)
                else:
                    terminal.expect(prompt)
                    terminal.type(codecs.decode(keys, "unicode_escape"))
            return terminal.finish(last)

    def test_the_driver_waits_for_a_prompt_at_the_end_of_the_last_line(self):
        # "Select an" shows on the last line, but not where a prompt leaves the cursor: once the
        # menu is there, the step waits, then fails. capsremap.exe goes when its console does.
        self.target.prepare(ABSENT)
        with self.terminal([self.host.path(self.target.exe)]) as terminal:
            terminal.expect("> ")
            terminal.type("2\r")
            terminal.expect(EN_MENU_PROMPT)
            with self.assertRaises(AssertionError) as failed:
                terminal.expect("Select an", seconds=10)
        said = str(failed.exception)
        self.assertIn('the prompt "Select an" did not come in 10 s', said)
        self.assertIn(EN_MENU_PROMPT.rstrip(), said)
        self.assertIn("the Keyboard Layout key: {", said)
        # The output as it came, its escapes readable: ESC as ^[.
        self.assertIn("the output as it came:\n^[", said)
        self.assertNotIn("\x1b", said)
        # The caller was done first: the relay ends, and says all went well.
        self.assertEqual(terminal.process.returncode, 0, "the relay's status when its caller closes first")

    def test_the_driver_takes_a_prompt_only_below_the_line_where_keys_were_typed(self):
        # The prompt just answered stays the last line until the echo comes: taken for the next
        # prompt, the next keys would go in before capsremap reads them. Nothing is typed here, so
        # nothing comes below: the step waits, then fails.
        self.target.prepare(ABSENT)
        with self.terminal([self.host.path(self.target.exe)]) as terminal:
            terminal.expect("> ")
            terminal.type("")
            with self.assertRaises(AssertionError) as failed:
                terminal.expect("> ", seconds=3)
        self.assertIn('the prompt "> " did not come in 3 s', str(failed.exception))

    def test_japanese_enable_through_cmd_from_a_folder_with_a_space(self):
        # cmd.exe reads its command line by rules of its own: the path is quoted, the rest is not.
        self.target.prepare(ABSENT)
        folder = os.path.join(self.target.scratch, "with space")
        os.makedirs(folder, exist_ok=True)
        exe = os.path.join(folder, "capsremap.exe")
        shutil.copyfile(self.target.exe, exe)
        # The menu again only once the invalid answer is told: until then the first menu's prompt
        # is still the last line.
        status, screen = self.drive([("> ", "1\\r"), (JA_MENU_PROMPT, "x\\r"), (JA_INVALID.rstrip("\n"), None),
                                     (JA_MENU_PROMPT, "1\\r")],
                                    JA_ASSIGNED.split("\n")[-2], program=self.host.path(exe), through_cmd=True)
        expected = (typed(LANGUAGE_PROMPT, "1") + "\n" + typed(JA_MENU, "x") + "\n" + JA_INVALID +
                    typed(JA_MENU, "1") + "\n" + JA_ASSIGNED)
        # Started by cmd.exe, capsremap.exe shares the console: no wait for Enter.
        self.assertEqual((status, screen), (0, screen_lines(expected)))
        self.assertEqual(self.target.state().read(VALUE), CAPS_AS_CTRL)

    def test_alone_on_its_console_the_outcome_stays_until_enter(self):
        self.target.prepare(ABSENT)
        status, screen = self.drive([("> ", "2\\r"), (EN_MENU_PROMPT, "1\\r"), (EN_WAIT, "\\r")], EN_WAIT)
        self.assertEqual(status, 0)
        self.assertEqual(screen[-4:], screen_lines(EN_MENU_PROMPT + "1\n" + EN_ASSIGNED + EN_WAIT))
        self.assertEqual(self.target.state().read(VALUE), CAPS_AS_CTRL)

    def test_ctrl_z_then_enter_at_the_menu_ends_input(self):
        self.target.prepare(LONGER_MAP)
        status, screen = self.drive([("> ", "2\\r"), (EN_MENU_PROMPT, "\\x1a\\r")], "")
        self.assertEqual(status, 2, screen)
        self.assertTrue(any(line.startswith(EN_MENU_PROMPT.rstrip()) for line in screen), screen)
        self.assertEqual(self.target.state().read(VALUE), LONGER_MAP)

    def test_ctrl_z_key_events_end_input_through_the_console_code(self):
        for keys, read in (("ctrl-z", "end of input"), ("text", "line 31")):
            status, screen = self.run_to_end([self.program("console_keys"), keys], read)
            self.assertEqual((screen[-1], status), (read, 0), keys)

    def test_the_mode_it_reads_with_as_another_process_on_the_console_sees_it(self):
        # The console's input mode belongs to the console, so raw_parent.exe sees what capsremap
        # sets for its read even where the console ignores virtual terminal input when it delivers
        # keys (Wine's): line input, echo and processed input on, virtual terminal input off.
        self.target.prepare(ABSENT)
        # raw_parent's line moved the cursor off the prompt: the answer is typed at once.
        status, screen = self.drive([(READING, None), ("", "2\\r"), (EN_MENU_PROMPT, "q\\r")],
                                    "modes given back", parent=["--watch"])
        self.assertEqual((status, screen[-1]), (0, "modes given back"), screen)

    def test_raw_parent_s_verdicts_refuse_a_program_that_leaves_the_modes_changed(self):
        # The negative control of the two verdicts that show here that capsremap reads with its own
        # mode and gives the console's modes back: leave_modes.exe sets them and ends. Its input
        # mode: the one capsremap reads with, one with virtual terminal input still on, and none.
        # (The other verdict names the mode as the console reads it back, which need not be the
        # number set.)
        for modes, reading in ((["1F7"], READING), (["3F7"], "reading in input mode 0x"), (["-", "3"], None)):
            with self.subTest(modes=modes):
                status, screen = self.run_to_end(
                    [self.program("raw_parent"), "--watch", self.program("leave_modes"), *modes], "not given back")
                self.assertEqual(status, 0, screen)
                self.assertTrue(screen[-1].endswith(": not given back"), screen)
                said = [line for line in screen if line.startswith("reading ")]
                self.assertEqual(len(said), 1 if reading else 0, screen)
                self.assertTrue(not said or said[0].startswith(reading), screen)

    def test_raw_parent_passes_its_program_s_status_on(self):
        # What the Ctrl+C tests read as capsremap's status is raw_parent's: a program that ends as
        # any does (not by its console's events, which end every process with 0 under Wine) shows it.
        status, screen = self.run_to_end([self.program("raw_parent"), self.host.cmd, "/c", "exit", "3"], "given back")
        self.assertEqual(status, 3, screen)

    def test_ctrl_c_at_a_prompt_gives_the_parents_mode_back(self):
        # Ctrl+C raised on the console while capsremap reads: its handler gives the parent's mode
        # back before the default one ends the process.
        self.target.prepare(LONGER_MAP)
        status, screen = self.drive([(READING, None)], "modes given back", parent=["--ctrl-c"])
        self.assertEqual((status, screen[-1]), (self.target.ctrl_c_status, "modes given back"), screen)
        self.assertEqual(self.target.state().read(VALUE), LONGER_MAP)

    def test_a_parent_that_left_the_console_in_other_modes(self):
        # raw_parent leaves character mode, virtual terminal input and DISABLE_NEWLINE_AUTO_RETURN.
        # Home before the answer: with virtual terminal input, ESC [ H would be part of it, and the
        # language prompt would come again. The keys go in only once capsremap reads with the mode
        # it sets (raw_parent --watch tells when): before that, conhost takes them in the parent's
        # mode. Wine's console honours neither of the last two flags, so there only character mode
        # is shown here.
        self.target.prepare(ABSENT)
        status, screen = self.drive([(READING, None), ("", "\\x1b[H2\\r"), (EN_MENU_PROMPT, "1\\r")],
                                    "modes given back", parent=["--watch"])
        # Every line at column 1: a bare "\n" would leave the next one where the last ended. From
        # the menu's heading on: where the echo of "2" goes, and whether the empty line before the
        # heading stays, depend on when raw_parent's line comes (Wine and conhost differ).
        tail = screen_lines(typed(EN_MENU, "1") + "\n" + EN_ASSIGNED + "modes given back")[1:]
        self.assertEqual((status, screen[-len(tail):]), (0, tail), screen)
        # One language prompt, whose answer was taken.
        self.assertEqual(screen.count(LANGUAGE["heading"]), 1, screen)
        self.assertNotIn(INVALID_LANGUAGE.rstrip("\n"), screen)
        self.assertEqual(self.target.state().read(VALUE), CAPS_AS_CTRL)

    def test_ctrl_c_typed_at_a_prompt_ends_the_run(self):
        # Typed once capsremap reads (raw_parent --watch tells when): typed before, the console
        # would take it before the read. Windows ends capsremap with STATUS_CONTROL_C_EXIT, which
        # raw_parent, ignoring Ctrl+C itself, passes on. Wine's console host ends instead, every
        # process on it with 0. The target knows which, so that a Wine that starts to behave as
        # Windows shows.
        self.target.prepare(ABSENT)
        with self.terminal([self.program("raw_parent"), "--watch", self.host.path(self.target.exe)]) as terminal:
            terminal.line(READING)
            terminal.expect("")
            terminal.type("\x03")
            status, lines = terminal.finish("")
        known = self.target.known["typed Ctrl+C ends capsremap with"]
        self.assertEqual(status, known,
                         f"{'Wine' if self.host.wine else 'Windows'} was known to end capsremap with {known:#x} here, "
                         f"Windows with {STATUS_CONTROL_C_EXIT:#x}; the screen: {lines}")
        self.assertEqual(self.target.state().read(VALUE), ABSENT)


if __name__ == "__main__":
    runner.main(context=lambda programs: registry_target(programs, "keyboard-layout.pseudo-console.backup.json"))
