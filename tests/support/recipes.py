"""The docs' recipes as an administrator lays them out: each is the block a doc marks with
<!-- TEST runs this block as NAME -->, written as the file NAME into a folder of its own beside
capsremap.exe and common.cmd, and started from another current folder, as a deployment tool or a
startup script starts it."""
import os
import re
import shutil
import tempfile

from support import docs
from support.keymap import ABSENT, OTHER_BYTES, OTHER_VALUE, VALUE

CMD_TEST = "tests/e2e/cmd_scripts_test.py"


class Folder:
    """The recipes' folder in `target`'s scratch folder, removed when `case` ends, with the log
    folder that enable.cmd and disable.cmd make (which goes with the recipes' key that notes it)."""

    def __init__(self, case, target):
        self.case, self.target = case, target
        self.path = tempfile.mkdtemp(prefix="capsremap-recipes-", dir=target.scratch)
        case.addCleanup(shutil.rmtree, self.path)
        self.logs = os.path.join(target.host.program_data(), "capsremap")
        case.addCleanup(shutil.rmtree, self.logs, ignore_errors=True)
        self.write("common.cmd", docs.tested_block(CMD_TEST, "common.cmd"))

    def forget(self):
        """No log folder, nothing kept, and no note in the recipes' key that they made a log folder."""
        shutil.rmtree(self.logs, ignore_errors=True)
        self.target.forget_recipes()

    def write(self, name, text, encoding=None):
        with open(os.path.join(self.path, name), "w", encoding=encoding, newline="\r\n") as f:
            f.write(text)

    def place(self, name, text, exe=None, encoding=None):
        """Writes `text` as the file NAME, with a copy of capsremap.exe (or of `exe` in its place)
        beside it; NAME's path, as the Windows host sees it."""
        shutil.copyfile(exe or self.target.exe, os.path.join(self.path, "capsremap.exe"))
        self.write(name, text, encoding)
        return self.target.host.path(os.path.join(self.path, name))

    def run(self, command, name, text, exe=None, stdin=b"", encoding=None):
        """Places `text` as NAME (as above) and runs `command` with NAME's path after it."""
        path = self.place(name, text, exe, encoding)
        return self.target.host.run([*command, path], stdin=stdin, cwd=tempfile.mkdtemp(dir=self.path))

    def check(self, runs, command, test, encoding=None):
        """Each of `runs`: the recipe NAME, the Keyboard Layout value and the kept map before it,
        and then its exit status, what it prints (a pattern, "." matching line ends too), the value
        and the kept map after it. Each runs as above, the block `test` marks as NAME."""
        for row in runs:
            name, before, kept = row[:3]
            with self.case.subTest(name=name, before=before, kept=kept):
                self.target.prepare(before)
                self.forget()
                if kept is not ABSENT:
                    self.target.keep(*kept)
                self.verify(row, self.run(command, name, docs.tested_block(test, name), encoding=encoding))

    def verify(self, row, ran):
        """Fails unless `ran`, the run of a row as above, ended as the row says, and the key's other
        value is as it was."""
        case, status, printed, after, kept_after = self.case, *row[3:]
        out = ran.out.decode("utf-8", "replace").replace("\r\n", "\n")
        case.assertEqual(ran.status, status, ran.said())
        case.assertIsNotNone(re.fullmatch(printed, out, re.S), f"what it printed: {ran.said()}")
        found = self.target.state()
        case.assertEqual((found.read(VALUE), found.read(OTHER_VALUE), self.target.kept()),
                         (after, OTHER_BYTES, kept_after), ran.said())
