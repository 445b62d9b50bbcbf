#!/usr/bin/env python3
"""capsremap.exe on a real console: Wine's, inside a tmux terminal of 120 columns.

Answers are typed with send-keys (they reach the program as "1\\r\\n") and the screen is read
with capture-pane.

  console_test.py --exe capsremap.exe --catalogue show_catalogue.exe --prefix WINEPREFIX
"""
import argparse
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
KEY = "HKLM\\" + e2e.KEY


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
        self.tmux("send-keys", "-t", "test", "-l", answer)
        self.tmux("send-keys", "-t", "test", "Enter")

    def close(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], capture_output=True)
        self.folder.cleanup()


def wine_env():
    return {"WINEPREFIX": os.path.abspath(ARGS.prefix), "WINEDEBUG": "-all"}


def reg(*args):
    with tempfile.TemporaryFile() as out:
        status = subprocess.run(["wine", "reg", *args], stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                                env=dict(os.environ, **wine_env()), timeout=60).returncode
        out.seek(0)
        return status, out.read().decode("utf-8", "replace")


def screen_lines(text):
    """What a transcript looks like on screen: prompts and the answers typed after them."""
    return text.rstrip("\n").split("\n")


class RealConsole(unittest.TestCase):
    def setUp(self):
        reg("delete", KEY, "/f")
        reg("add", KEY, "/f")
        self.terminal = None

    def tearDown(self):
        if self.terminal:
            self.terminal.close()

    def run_exe(self, answers, prompts):
        """Starts capsremap.exe and types each answer once its prompt shows; returns the final screen."""
        self.terminal = Terminal(f"wine '{os.path.abspath(ARGS.exe)}'", wine_env())
        for answer, prompt in zip(answers, prompts):
            self.terminal.wait_for(prompt.strip())
            # The prompt must be the last thing on the screen, with the cursor after it.
            self.assertTrue(self.terminal.screen()[-1].endswith(prompt.strip()))
            self.terminal.type(answer)
        screen = self.terminal.wait_for("[exit ")
        self.terminal.close()
        self.terminal = None
        return screen

    def test_japanese_enable_shows_every_text_exactly(self):
        screen = self.run_exe(["1", "x", "1"], ["> ", "操作を選択してください > ", "操作を選択してください > "])
        menu = e2e.JA_MENU.rstrip()
        expected = (e2e.LANGUAGE_PROMPT.rstrip() + " 1\n" + menu + " x\n" + e2e.JA_INVALID + menu + " 1\n" +
                    e2e.JA_ASSIGNED + "[exit 0]")
        self.assertEqual(screen, screen_lines(expected))
        status, out = reg("query", KEY, "/v", e2e.VALUE)
        self.assertEqual(status, 0)
        self.assertIn("REG_BINARY    " + e2e.CAPS_AS_CTRL.hex().upper(), out)

    def test_reset_twice_ends_with_full_width_parentheses(self):
        reg("add", KEY, "/v", e2e.VALUE, "/t", "REG_BINARY", "/d", e2e.CAPS_AS_CTRL.hex(), "/f")
        for result in (e2e.JA_RESET, e2e.JA_ALREADY):
            screen = self.run_exe(["1", "2"], ["> ", "操作を選択してください > "])
            self.assertEqual(screen[-3 if result == e2e.JA_RESET else -2:], screen_lines(result + "[exit 0]"))
        self.assertIn("（Scancode Map値が見つかりません）。", screen[-2])

    def test_english_quit(self):
        screen = self.run_exe(["2", "Q"], ["> ", "Select an operation > "])
        self.assertEqual(screen, screen_lines(e2e.LANGUAGE_PROMPT.rstrip() + " 2\n" + e2e.EN_MENU.rstrip() + " Q\n[exit 0]"))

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


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    for option in ("--exe", "--catalogue", "--prefix"):
        parser.add_argument(option, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest_run.run(rest)


if __name__ == "__main__":
    main()
