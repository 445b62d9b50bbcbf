#!/usr/bin/env python3
"""capsremap.exe on a real console: Wine's, inside a tmux terminal of 120 columns.

Runs on: windows
Needs: wine, machine-key, console

Wine only: Windows has no tmux; the pseudo-console test drives conhost there. Needs tmux.

Answers are typed with send-keys (they reach the program as "1\\r\\n") and the screen is read
with capture-pane. The exe is started the two ways Windows users start it: from a shell (here
Wine's cmd.exe), which shares its console with the exe, and alone on a console of its own, as
Explorer starts it, where the window closes when the exe ends.

Ctrl+Z then Enter, the console's end of input, is written into the console's input as key
events by console_keys.exe (Wine's console drops a Ctrl+Z typed in the terminal), and read
through the program's own console code.

A parent that leaves the console in character mode (raw_parent.exe) starts the exe once too.

  tmux_console_test.py --programs BUILD/tests/programs.json
"""
import contextlib
import os
import pathlib
import re
import shutil
import subprocess
import tempfile
import termios
import time

from support import heads, runner
from support.keymap import ABSENT, CAPS_AS_CTRL, VALUE
from support.targets import WindowsTarget
from support.texts import (EN_ASSIGNED, EN_MENU, EN_MENU_PROMPT, EN_NO_RIGHTS, JA, JA_ALREADY, JA_ASSIGNED,
                           JA_INVALID, JA_MENU, JA_MENU_PROMPT, JA_NO_RIGHTS, JA_RESET, LANGUAGE, LANGUAGE_PROMPT,
                           screen_lines, typed)


def wait_until(condition, seconds, failure):
    """Polls `condition` until it returns something true, and returns that; after `seconds`,
    fails with failure() (what was seen instead)."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        seen = condition()
        if seen:
            return seen
        time.sleep(0.05)
    raise AssertionError(failure())


# What Wine itself writes to a program's standard error when its server connection fails.
WINE_COMPLAINT = re.compile(r"wine client error:[0-9a-f]+: ")


class Terminal:
    """One tmux server of our own, one window running one command."""

    def __init__(self, command, env):
        heads.require("console", "drives Wine's console in tmux")
        # A server of its own each time: kill-server returns before the old server has gone, and a
        # new session asked of a server that is shutting down fails. tmux leaves its socket behind,
        # so it lives in a folder that goes with the terminal.
        self.folder = tempfile.TemporaryDirectory(prefix="capsremap-tmux-")
        self.socket = os.path.join(self.folder.name, "socket")
        # The program's standard error goes to a file, not to the screen: Wine writes its own
        # complaints there too, such as "wine client error:5d8: " from a thread of a program that
        # is ending (seen once in 35 loaded runs, from console_keys.exe, after its last line).
        # close() requires the file to hold nothing else.
        self.stderr = os.path.join(self.folder.name, "stderr")
        environment = " ".join(f"{name}='{value}'" for name, value in env.items())
        shell = f"env {environment} {command} 2>'{self.stderr}'; echo \"[exit $?]\"; sleep 600"
        self.tmux("new-session", "-d", "-x", "120", "-y", "50", "-s", "test", shell)

    def tmux(self, *args, gone_ok=False):
        """tmux's answer to `args`; with gone_ok, nothing where its server has gone already."""
        env = dict(os.environ, TERM=os.environ.get("TERM") or "xterm-256color")
        done = subprocess.run(["tmux", "-S", self.socket, *args], capture_output=True, env=env, timeout=30)
        if done.returncode != 0 and not gone_ok:
            raise AssertionError(f"tmux {args[0]} failed ({done.returncode}): {done.stderr.decode('utf-8', 'replace')}")
        return done.stdout.decode("utf-8")

    def screen(self):
        """The window's lines, those scrolled out of it first, without trailing blanks and blank
        last lines: a line keeps its index as more come."""
        lines = self.tmux("capture-pane", "-p", "-J", "-S", "-", "-t", "test").split("\n")
        while lines and lines[-1].strip() == "":
            lines.pop()
        return [line.rstrip() for line in lines]

    def wait_for(self, text, seconds=60):
        """The screen, once a line of it holds `text` (a text that shows once: a prompt that
        comes again is waited for with wait_for_prompt)."""
        def showing():
            screen = self.screen()
            return screen if any(text in line for line in screen) else None
        return wait_until(showing, seconds, lambda: f"{text!r} never showed; the screen:\n" + "\n".join(self.screen()))

    def wait_for_prompt(self, prompt, below=-1, seconds=60):
        """The screen, once `prompt` is its last line with nothing typed after it, on a line below
        line `below` (the prompt answered last): a prompt that shows again is taken only once it
        is drawn again, never while the screen still shows the one just answered."""
        prompt = prompt.rstrip()

        def showing():
            screen = self.screen()
            return screen if len(screen) - 1 > below and screen[-1] == prompt else None
        return wait_until(showing, seconds, lambda: f"the prompt {prompt!r} never showed below line {below}; the "
                          "screen:\n" + "\n".join(self.screen()))

    def echoing(self):
        """Whether the window's terminal still echoes what is typed, as it does until Wine's console
        takes it (raw, no echo)."""
        fd = os.open(self.tmux("display-message", "-p", "-t", "test", "#{pane_tty}").strip(),
                     os.O_RDONLY | os.O_NOCTTY)
        try:
            return bool(termios.tcgetattr(fd)[3] & termios.ECHO)
        finally:
            os.close(fd)

    def type(self, answer):
        # Wine's console can show a prompt a moment before it takes the terminal: keys typed then
        # meet the terminal's own line discipline, are echoed there and reach Wine as "2\n",
        # which no Enter ends.
        wait_until(lambda: not self.echoing(), 30,
                   lambda: "the terminal still echoes: Wine's console never took it; the screen:\n"
                   + "\n".join(self.screen()))
        if answer:
            self.tmux("send-keys", "-t", "test", "-l", answer)
        self.tmux("send-keys", "-t", "test", "Enter")

    def running(self):
        """The command lines of the processes that the window's shell started and that still run."""
        shell = self.tmux("display-message", "-p", "-t", "test", "#{pane_pid}").strip()
        return [command for _, parent, _, command in processes() if parent == shell]

    def close(self):
        """Ends the terminal, and waits until every process that ran in its window has gone: the
        Wine programs of the next terminal start only once this one's (its console host among
        them) have left, never while they are still going down."""
        # Nothing where the server has gone already, and its window with it.
        shell = self.tmux("display-message", "-p", "-t", "test", "#{pane_pid}", gone_ok=True).strip()
        table = processes()
        left, more = set(), {shell} if shell else set()
        while more:
            left |= more
            more = {pid for pid, parent, _, _ in table if parent in more} - left
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], capture_output=True)

        def still_there():
            return [command for pid, _, state, command in processes() if pid in left and state != "Z"]
        try:
            wait_until(lambda: not still_there(), 30, lambda: f"the closed terminal's processes still run: {still_there()}")
            with contextlib.suppress(FileNotFoundError), open(self.stderr, "rb") as f:
                said = f.read().decode("utf-8", "replace")
                if any(not WINE_COMPLAINT.match(line) for line in said.splitlines()):
                    raise AssertionError(f"the program wrote to its standard error: {said!r}")
        finally:
            self.folder.cleanup()


def processes():
    """(pid, parent's pid, state, command line) of every process of this machine."""
    found = []
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/stat") as f:
                state, parent = f.read().rsplit(")", 1)[1].split()[:2]
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                command = f.read().replace(b"\0", b" ").decode("utf-8", "replace")
        except (OSError, IndexError, ValueError):
            continue  # not a process, or one that just ended
        found.append((entry, parent, state, command))
    return found


def wait_for_file(path, ending, seconds=60):
    """Waits until the file at `path` ends with `ending` (a prompt written into it)."""
    def contents():
        return pathlib.Path(path).read_bytes() if os.path.exists(path) else b""
    wait_until(lambda: contents().endswith(ending.encode("utf-8")), seconds,
               lambda: f"{path} never ended with {ending!r}; it holds {contents()!r}")


class ScriptedScreens(Terminal):
    """A terminal whose screens are given, one a look: what the waits decide, without tmux."""

    def __init__(self, screens):  # pylint: disable=super-init-not-called (no tmux server)
        self.screens = list(screens)

    def screen(self):
        return self.screens.pop(0) if len(self.screens) > 1 else self.screens[0]


class Waits(runner.Case):
    def test_a_prompt_answered_is_never_taken_for_the_next(self):
        # The menu's prompt on line 9 is answered with "x"; until the echo comes, the screen still
        # ends with it. The wait takes only the prompt drawn again below it.
        prompt = JA_MENU_PROMPT.rstrip()
        old = ["", "Select language", "> 1", ""] + [f"menu {n}" for n in range(4)] + [prompt]
        echoed = old[:-1] + [prompt + " x", JA_INVALID.rstrip("\n")]
        new = echoed + [""] + [f"menu {n}" for n in range(4)] + [prompt]
        terminal = ScriptedScreens([old, old, echoed, new])
        self.assertEqual(terminal.wait_for_prompt(prompt, below=len(old) - 1, seconds=5), new)
        self.assertEqual(terminal.screens, [new], "a screen was skipped or looked at again")

    def test_a_prompt_that_never_comes_below_fails_with_the_screen(self):
        prompt = EN_MENU_PROMPT.rstrip()
        terminal = ScriptedScreens([["", prompt]])
        with self.assertRaisesRegex(AssertionError, f"the prompt {prompt!r} never showed below line 1; the screen:\n\n{prompt}"):
            terminal.wait_for_prompt(prompt, below=1, seconds=0.2)


@runner.needs("tmux", why="a terminal to show Wine's console in")
class RealConsole(runner.Case):
    def setUp(self):
        self.target = self.context
        self.host = self.target.host
        self.target.prepare(ABSENT)
        self.terminal = None

    def tearDown(self):
        if self.terminal:
            self.terminal.close()

    def open(self, *args, redirect=""):
        """A terminal running the Windows program args[0] with the rest as its arguments, under Wine."""
        command = " ".join(f"'{arg}'" for arg in self.host.command(args)) + redirect
        # The prefix and Wine's messages alone: no other WINE variable of the test's environment
        # reaches the pane's programs.
        given = self.host.environment()
        environment = {name: given[name] for name in ("WINEPREFIX", "WINEDEBUG")}
        self.terminal = Terminal(command, environment)

    def start(self, alone):
        """capsremap.exe alone on its console, or started by cmd.exe as from a terminal."""
        if alone:
            self.open(self.target.exe)
        else:
            self.open(self.host.cmd, "/c", self.host.path(self.target.exe))

    def answer(self, answers, prompts, below=-1):
        """Types each answer once its prompt is the last line, drawn below the prompt answered
        before it; returns the line of the last prompt answered."""
        for answer, prompt in zip(answers, prompts):
            below = len(self.terminal.wait_for_prompt(prompt, below)) - 1
            self.terminal.type(answer)
        return below

    def finish(self):
        """The screen once the exe has ended."""
        screen = self.terminal.wait_for("[exit ")
        self.terminal.close()
        self.terminal = None
        return screen

    def run_exe(self, answers, prompts, alone=False):
        """Starts capsremap.exe, types each answer once its prompt shows; returns the final screen."""
        self.start(alone)
        self.answer(answers, prompts)
        return self.finish()

    def test_japanese_enable_shows_every_text_exactly(self):
        screen = self.run_exe(["1", "x", "1"], [LANGUAGE["prompt"], JA_MENU_PROMPT, JA_MENU_PROMPT])
        expected = (typed(LANGUAGE_PROMPT, "1") + "\n" + typed(JA_MENU, "x") + "\n" + JA_INVALID +
                    typed(JA_MENU, "1") + "\n" + JA_ASSIGNED + "[exit 0]")
        self.assertEqual(screen, screen_lines(expected))
        self.assertEqual(self.target.state().read(VALUE), CAPS_AS_CTRL)

    def test_reset_twice_ends_with_full_width_parentheses(self):
        self.target.prepare(CAPS_AS_CTRL)
        for result in (JA_RESET, JA_ALREADY):
            screen = self.run_exe(["1", "2"], [LANGUAGE["prompt"], JA_MENU_PROMPT])
            self.assertEqual(screen[-3 if result == JA_RESET else -2:], screen_lines(result + "[exit 0]"))
        self.assertEqual(screen[-2], JA["info_already_reset"])  # its full-width parentheses

    def test_english_quit_alone_ends_at_once(self):
        screen = self.run_exe(["2", "Q"], [LANGUAGE["prompt"], EN_MENU_PROMPT], alone=True)
        self.assertEqual(screen, screen_lines(typed(LANGUAGE_PROMPT, "2") + "\n" + typed(EN_MENU, "Q") + "\n[exit 0]"))

    def test_alone_the_outcome_stays_until_enter(self):
        for language, operation, before, outcome, after in (
                ("2", "1", ABSENT, EN_ASSIGNED, CAPS_AS_CTRL),
                ("1", "2", CAPS_AS_CTRL, JA_RESET, ABSENT)):
            self.target.prepare(before)
            english = language == "2"
            menu = EN_MENU if english else JA_MENU
            wait = (EN_NO_RIGHTS if english else JA_NO_RIGHTS).split("\n")[-1]
            self.start(alone=True)
            answered = self.answer([language, operation], [LANGUAGE["prompt"], menu.split("\n")[-1]])
            screen = self.terminal.wait_for_prompt(wait, answered)
            self.assertEqual(screen[-3:], screen_lines(outcome + wait), "the outcome, then the wait for Enter")
            self.assertTrue(any("capsremap.exe" in command for command in self.terminal.running()),
                            f"capsremap.exe no longer runs; the screen: {screen}")
            self.assertEqual(self.target.state().read(VALUE), after, "the change is made before the wait")
            self.terminal.type("")
            self.assertEqual(self.finish()[-4:], screen_lines(outcome + wait + "\n[exit 0]"))

    def test_with_one_stream_redirected_it_never_waits_for_enter(self):
        # Alone on its console, but the window is not where the user both reads and types.
        folder = tempfile.mkdtemp(dir=self.target.scratch)
        answers, output = os.path.join(folder, "answers.txt"), os.path.join(folder, "out.txt")
        with open(answers, "w") as f:
            f.write("2\n1\n")
        self.open(self.target.exe, redirect=f" < '{answers}'")
        screen = self.finish()
        expected = LANGUAGE_PROMPT + EN_MENU + EN_ASSIGNED + "[exit 0]"
        self.assertEqual(screen, [line.rstrip() for line in screen_lines(expected)])

        self.target.prepare(ABSENT)
        self.open(self.target.exe, redirect=f" > '{output}'")
        for answer, prompt in (("2", LANGUAGE_PROMPT), ("1", EN_MENU)):
            wait_for_file(output, prompt.replace("\n", "\r\n"))
            self.terminal.type(answer)
        screen = self.terminal.wait_for("[exit ", seconds=30)
        self.assertEqual(screen[-1], "[exit 0]", screen)
        with open(output, "rb") as f:
            self.assertEqual(f.read().decode("utf-8").replace("\r\n", "\n"), LANGUAGE_PROMPT + EN_MENU + EN_ASSIGNED)
        self.assertEqual(self.target.state().read(VALUE), CAPS_AS_CTRL)

    def test_a_console_left_in_character_mode(self):
        # Without line input each prompt would wait for ever: Enter gives a lone "\r", nothing echoes.
        self.open(self.target.programs["raw_parent"], self.host.path(self.target.exe))
        self.answer(["2", "1"], [LANGUAGE["prompt"], EN_MENU_PROMPT])
        screen = self.finish()
        expected = (typed(LANGUAGE_PROMPT, "2") + "\n" + typed(EN_MENU, "1") + "\n" + EN_ASSIGNED +
                    "modes given back\n[exit 0]")
        self.assertEqual(screen, screen_lines(expected))
        self.assertEqual(self.target.state().read(VALUE), CAPS_AS_CTRL)

    def test_every_catalogue_text_reaches_the_console_unchanged(self):
        # The same program, once on the console and once into a file (UTF-8 bytes).
        catalogue = self.target.programs["show_catalogue"]
        ran = self.host.run([catalogue])
        self.assertEqual(ran.status, 0, ran.said())
        texts = ran.out.decode("utf-8").replace("\r\n", "\n")
        self.open(catalogue)
        screen = self.terminal.wait_for("[exit 0]")
        self.assertEqual(screen, [line.rstrip() for line in texts.rstrip("\n").split("\n")] + ["[exit 0]"])
        self.assertIn(JA["run_as_admin"], screen)  # its corner brackets
        self.assertIn(JA_ALREADY.rstrip("\n"), screen)
        self.assertIn(JA_NO_RIGHTS.split("\n")[1], screen)

    def test_what_a_program_writes_to_its_standard_error_fails_the_terminal(self):
        # Kept off the screen, and taken as a fault when the terminal closes.
        self.open(self.host.cmd, "/c", "echo oops 1>&2")
        self.terminal.wait_for("[exit 0]")
        with self.assertRaisesRegex(AssertionError, "the program wrote to its standard error: 'oops"):
            self.terminal.close()
        self.terminal = None

    def test_ctrl_z_then_enter_ends_input(self):
        for keys, read in (("ctrl-z", "end of input"), ("text", "line 31")):
            self.open(self.target.programs["console_keys"], keys)
            screen = self.terminal.wait_for("[exit ")
            self.assertEqual(screen[-2:], [read, "[exit 0]"], f"after {keys}, the screen: {screen}")
            self.terminal.close()
            self.terminal = None


class TmuxTarget(WindowsTarget):
    """The Wine target, with tmux declared: the prefix's key, read with the oracle."""

    def __init__(self, programs):
        super().__init__(programs)
        self.features["tmux"] = True if shutil.which("tmux") else "tmux is not installed"


if __name__ == "__main__":
    runner.main(context=TmuxTarget)
