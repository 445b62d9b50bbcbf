#!/usr/bin/env python3
"""capsremap.exe on a real console: Wine's, inside a tmux terminal of 120 columns.

Answers are typed with send-keys (they reach the program as "1\\r\\n") and the screen is read
with capture-pane. The exe is started the two ways Windows users start it: from a shell (here
Wine's cmd.exe), which shares its console with the exe, and alone on a console of its own, as
Explorer starts it, where the window closes when the exe ends.

Ctrl+Z then Enter, the console's end of input, is written into the console's input as key
events by console_keys.exe (Wine's console drops a Ctrl+Z typed in the terminal), and read
through the program's own console code.

A parent that leaves the console in character mode (raw_parent.exe) starts the exe once too.

  console_test.py --exe capsremap.exe --catalogue show_catalogue.exe --keys console_keys.exe
                  --raw-parent raw_parent.exe --prefix WINEPREFIX --reg-value reg_value.exe
                  --key-dacl key_dacl.exe
"""
import argparse
import contextlib
import os
import subprocess
import sys
import tempfile
import time
import unittest

TESTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path[:0] = [TESTS, os.path.join(TESTS, "e2e")]
import e2e  # noqa: E402  the texts, as the user must see them
import unittest_run  # noqa: E402

ARGS = None
REGISTRY = None  # the e2e tests' view of Wine's registry, through reg_value.exe


class Terminal:
    """One tmux server of our own, one window running one command."""

    def __init__(self, command, env):
        # A server of its own each time: kill-server returns before the old server has gone, and a
        # new session asked of a server that is shutting down fails. tmux leaves its socket behind,
        # so it lives in a folder that goes with the terminal.
        self.folder = tempfile.TemporaryDirectory(prefix="capsremap-tmux-")
        self.socket = os.path.join(self.folder.name, "socket")
        environment = " ".join(f"{name}='{value}'" for name, value in env.items())
        shell = f"env {environment} {command}; echo \"[exit $?]\"; sleep 600"
        self.tmux("new-session", "-d", "-x", "120", "-y", "50", "-s", "test", shell)

    def tmux(self, *args):
        env = dict(os.environ, TERM=os.environ.get("TERM") or "xterm-256color")
        done = subprocess.run(["tmux", "-S", self.socket, *args], capture_output=True, env=env, timeout=30)
        if done.returncode != 0:
            raise AssertionError(f"tmux {args[0]} failed ({done.returncode}): {done.stderr.decode('utf-8', 'replace')}")
        return done.stdout.decode("utf-8")

    def screen(self):
        lines = self.tmux("capture-pane", "-p", "-J", "-t", "test").split("\n")
        while lines and lines[-1].strip() == "":
            lines.pop()
        return [line.rstrip() for line in lines]

    def wait_for(self, text, seconds=60):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            screen = self.screen()
            if any(text in line for line in screen):
                return screen
            time.sleep(0.2)
        raise AssertionError(f"{text!r} never showed; the screen:\n" + "\n".join(self.screen()))

    def type(self, answer):
        if answer:
            self.tmux("send-keys", "-t", "test", "-l", answer)
        self.tmux("send-keys", "-t", "test", "Enter")

    def running(self):
        """The command lines of the processes that the window's shell started and that still run."""
        shell = self.tmux("display-message", "-p", "-t", "test", "#{pane_pid}").strip()
        commands = []
        for entry in os.listdir("/proc"):
            try:
                with open(f"/proc/{entry}/stat") as f:
                    parent = f.read().rsplit(")", 1)[1].split()[1]
                with open(f"/proc/{entry}/cmdline", "rb") as f:
                    command = f.read().replace(b"\0", b" ").decode("utf-8", "replace")
            except (OSError, IndexError):
                continue  # not a process, or one that just ended
            if parent == shell:
                commands.append(command)
        return commands

    def close(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], capture_output=True)
        self.folder.cleanup()


def wine_env():
    return {"WINEPREFIX": os.path.abspath(ARGS.prefix), "WINEDEBUG": "-all"}


def windows_path(path):
    """A Linux path as Windows programs under Wine see it, on drive Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wait_for_file(path, ending, seconds=60):
    """Waits until the file at `path` ends with `ending` (a prompt written into it)."""
    deadline = time.monotonic() + seconds
    data = b""
    while time.monotonic() < deadline:
        with contextlib.suppress(FileNotFoundError), open(path, "rb") as f:
            data = f.read()
        if data.endswith(ending.encode("utf-8")):
            return
        time.sleep(0.2)
    raise AssertionError(f"{path} never ended with {ending!r}; it holds {data!r}")


def screen_lines(text):
    """What a transcript looks like on screen: prompts and the answers typed after them."""
    return text.rstrip("\n").split("\n")


class RealConsole(unittest.TestCase):
    def setUp(self):
        REGISTRY.prepare(e2e.ABSENT)
        self.terminal = None

    def tearDown(self):
        if self.terminal:
            self.terminal.close()

    def start(self, alone):
        """capsremap.exe alone on its console, or started by cmd.exe as from a terminal."""
        exe = f"wine '{os.path.abspath(ARGS.exe)}'" if alone else f"wine '{e2e.CMD_EXE}' /c '{windows_path(ARGS.exe)}'"
        self.terminal = Terminal(exe, wine_env())

    def answer(self, answers, prompts):
        """Types each answer once its prompt shows."""
        for answer, prompt in zip(answers, prompts):
            self.terminal.wait_for(prompt.strip())
            # The prompt must be the last thing on the screen, with the cursor after it.
            self.assertTrue(self.terminal.screen()[-1].endswith(prompt.strip()), self.terminal.screen())
            self.terminal.type(answer)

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
        screen = self.run_exe(["1", "x", "1"], ["> ", "操作を選択してください > ", "操作を選択してください > "])
        menu = e2e.JA_MENU.rstrip()
        expected = (e2e.LANGUAGE_PROMPT.rstrip() + " 1\n" + menu + " x\n" + e2e.JA_INVALID + menu + " 1\n" +
                    e2e.JA_ASSIGNED + "[exit 0]")
        self.assertEqual(screen, screen_lines(expected))
        self.assertEqual(REGISTRY.read(e2e.VALUE), e2e.CAPS_AS_CTRL)

    def test_reset_twice_ends_with_full_width_parentheses(self):
        REGISTRY.prepare(e2e.CAPS_AS_CTRL)
        for result in (e2e.JA_RESET, e2e.JA_ALREADY):
            screen = self.run_exe(["1", "2"], ["> ", "操作を選択してください > "])
            self.assertEqual(screen[-3 if result == e2e.JA_RESET else -2:], screen_lines(result + "[exit 0]"))
        self.assertIn("（Scancode Map値が見つかりません）。", screen[-2])

    def test_english_quit_alone_ends_at_once(self):
        screen = self.run_exe(["2", "Q"], ["> ", "Select an operation > "], alone=True)
        self.assertEqual(screen, screen_lines(e2e.LANGUAGE_PROMPT.rstrip() + " 2\n" + e2e.EN_MENU.rstrip() + " Q\n[exit 0]"))

    def test_alone_the_outcome_stays_until_enter(self):
        for language, operation, before, outcome, after in (
                ("2", "1", e2e.ABSENT, e2e.EN_ASSIGNED, e2e.CAPS_AS_CTRL),
                ("1", "2", e2e.CAPS_AS_CTRL, e2e.JA_RESET, e2e.ABSENT)):
            REGISTRY.prepare(before)
            english = language == "2"
            menu = e2e.EN_MENU if english else e2e.JA_MENU
            wait = (e2e.EN_NO_RIGHTS if english else e2e.JA_NO_RIGHTS).split("\n")[-1]
            self.start(alone=True)
            self.answer([language, operation], ["> ", menu.split("\n")[-1]])
            screen = self.terminal.wait_for(wait)
            self.assertEqual(screen[-3:], screen_lines(outcome + wait), "the outcome, then the wait for Enter")
            self.assertTrue(any("capsremap.exe" in command for command in self.terminal.running()),
                            f"capsremap.exe no longer runs; the screen: {screen}")
            self.assertEqual(REGISTRY.read(e2e.VALUE), after, "the change is made before the wait")
            self.terminal.type("")
            self.assertEqual(self.finish()[-4:], screen_lines(outcome + wait + "\n[exit 0]"))

    def test_with_one_stream_redirected_it_never_waits_for_enter(self):
        # Alone on its console, but the window is not where the user both reads and types.
        folder = tempfile.mkdtemp(dir=os.path.dirname(os.path.abspath(ARGS.prefix)))
        answers, output = os.path.join(folder, "answers.txt"), os.path.join(folder, "out.txt")
        with open(answers, "w") as f:
            f.write("2\n1\n")
        exe = os.path.abspath(ARGS.exe)
        self.terminal = Terminal(f"wine '{exe}' < '{answers}'", wine_env())
        screen = self.finish()
        expected = e2e.LANGUAGE_PROMPT + e2e.EN_MENU + e2e.EN_ASSIGNED + "[exit 0]"
        self.assertEqual(screen, [line.rstrip() for line in screen_lines(expected)])

        REGISTRY.prepare(e2e.ABSENT)
        self.terminal = Terminal(f"wine '{exe}' > '{output}'", wine_env())
        for answer, prompt in (("2", e2e.LANGUAGE_PROMPT), ("1", e2e.EN_MENU)):
            wait_for_file(output, prompt.replace("\n", "\r\n"))
            self.terminal.type(answer)
        screen = self.terminal.wait_for("[exit ", seconds=30)
        self.assertEqual(screen[-1], "[exit 0]", screen)
        with open(output, "rb") as f:
            self.assertEqual(f.read().decode("utf-8").replace("\r\n", "\n"),
                             e2e.LANGUAGE_PROMPT + e2e.EN_MENU + e2e.EN_ASSIGNED)
        self.assertEqual(REGISTRY.read(e2e.VALUE), e2e.CAPS_AS_CTRL)

    def test_a_console_left_in_character_mode(self):
        # Without line input each prompt would wait for ever: Enter gives a lone "\r", nothing echoes.
        self.terminal = Terminal(f"wine '{os.path.abspath(ARGS.raw_parent)}' '{windows_path(ARGS.exe)}'", wine_env())
        self.answer(["2", "1"], ["> ", "Select an operation > "])
        screen = self.finish()
        expected = (e2e.LANGUAGE_PROMPT.rstrip() + " 2\n" + e2e.EN_MENU.rstrip() + " 1\n" + e2e.EN_ASSIGNED +
                    "modes given back\n[exit 0]")
        self.assertEqual(screen, screen_lines(expected))
        self.assertEqual(REGISTRY.read(e2e.VALUE), e2e.CAPS_AS_CTRL)

    def test_every_catalogue_text_reaches_the_console_unchanged(self):
        # The same program, once on the console and once into a file (UTF-8 bytes).
        with tempfile.NamedTemporaryFile(suffix=".txt") as redirected:
            subprocess.run(["wine", os.path.abspath(ARGS.catalogue)], stdin=subprocess.DEVNULL,
                           stdout=redirected, stderr=subprocess.DEVNULL, env=dict(os.environ, **wine_env()),
                           check=True, timeout=60)
            redirected.seek(0)
            texts = redirected.read().decode("utf-8").replace("\r\n", "\n")
        self.terminal = Terminal(f"wine '{os.path.abspath(ARGS.catalogue)}'", wine_env())
        screen = self.terminal.wait_for("[exit 0]")
        self.assertEqual(screen, [line.rstrip() for line in texts.rstrip("\n").split("\n")] + ["[exit 0]"])
        self.assertIn("コマンドプロンプトやPowerShellを「管理者として実行」してから、このスクリプトを実行してください。", screen)
        self.assertIn(e2e.JA_ALREADY.rstrip("\n"), screen)
        self.assertIn(e2e.JA_NO_RIGHTS.split("\n")[1], screen)

    def test_ctrl_z_then_enter_ends_input(self):
        for keys, read in (("ctrl-z", "end of input"), ("text", "line 31")):
            self.terminal = Terminal(f"wine '{os.path.abspath(ARGS.keys)}' {keys}", wine_env())
            screen = self.terminal.wait_for("[exit ")
            self.assertEqual(screen[-2:], [read, "[exit 0]"], f"after {keys}, the screen: {screen}")
            self.terminal.close()
            self.terminal = None


def main():
    global ARGS, REGISTRY
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    for option in ("--exe", "--catalogue", "--keys", "--raw-parent", "--prefix", "--reg-value", "--key-dacl"):
        parser.add_argument(option, required=True)
    ARGS, rest = parser.parse_known_args()
    helpers = {"reg_value": os.path.abspath(ARGS.reg_value), "key_dacl": os.path.abspath(ARGS.key_dacl)}
    REGISTRY = e2e.WindowsTarget(ARGS.exe, helpers, prefix=ARGS.prefix)
    try:
        unittest_run.run(rest)
    finally:
        REGISTRY.close()


if __name__ == "__main__":
    main()
