#!/usr/bin/env python3
"""What the project's Markdown files say, checked against the project.

- Every byte sequence is the value capsremap writes: the docs give the 20 bytes in each engine's
  notation (spaced hex, reg.exe's run of hex digits, BitConverter's dashes, Ansible's hex: list
  and a PowerShell byte array); each is read back and compared with the scancode_map array of
  the program's source.
- Every relative link points at a file that exists, and a link to a heading at a heading there.
- Every version written as capsremap-X.Y.Z or vX.Y.Z in digits is the one in CMakeLists.txt.
- Every command block (bat, powershell, sh) is run by a test, or says why it is not: the line
  before it is <!-- tests/e2e/e2e.py runs this block as NAME --> or <!-- not run: REASON -->.
- No command block holds the other shell's syntax: %VAR% or cd /d in a PowerShell block, $env:
  in a cmd block.
- Every transcript of a run (a text block that starts as the program does) is what the program
  prints for the answers typed in it: the native build runs with them, as root, its
  "administrator", on a registry folder of its own.

  docs_test.py --source SOURCE_DIR --exe build/native/capsremap
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import docs  # noqa: E402
import unittest_run  # noqa: E402

SOURCE = None
EXE = None
PAIR = "[0-9A-Fa-f]{2}"
# Eight or more bytes in a row, in each notation; a shorter run is not a map.
NOTATIONS = {
    "spaced hex": rf"(?<![\w-])(?:{PAIR} ){{7,}}{PAIR}(?![\w-])",
    "run of hex digits": rf"(?<![\w-])(?:{PAIR}){{8,}}(?![\w-])",
    "dashed hex": rf"(?<![\w-])(?:{PAIR}-){{7,}}{PAIR}(?![\w-])",
    "Ansible hex: list": rf"hex:((?:{PAIR},){{7,}}{PAIR})",
    "PowerShell byte array": r"\[byte\[\]\]\(([^)]*)\)",
}


def program_bytes():
    with open(os.path.join(SOURCE, "src", "keymap", "scancode_map.h"), encoding="utf-8") as f:
        header = f.read()
    array = re.search(r"std::array<std::uint8_t, 20> scancode_map\{(.*?)\};", header, re.S).group(1)
    return bytes(int(number, 16) for number in re.findall(r"0x([0-9A-Fa-f]{2})", array))


def decode(notation, text):
    if notation == "PowerShell byte array":
        return bytes(int(number, 0) for number in re.split(r"[\s,]+", text.strip()))
    return bytes.fromhex(re.sub(r"[\s,:-]|hex", "", text))


def all_docs(root=None):
    """{path: text} for every Markdown file of the project (or of `root`)."""
    root = root or SOURCE
    return {path: docs.read(path, root) for path in docs.markdown_files(root)}


def slug(heading):
    """The anchor GitHub gives a heading: lower case, punctuation dropped, spaces as hyphens."""
    text = re.sub(r"`|\*\*|\[([^]]*)\]\([^)]*\)", r"\1", heading.strip()).lower()
    return re.sub(r"[^\w\- ]", "", text).replace(" ", "-")


def anchors(text):
    without_code = re.sub(r"```.*?```", "", text, flags=re.S)
    return {slug(match) for match in re.findall(r"^#+ (.+)$", without_code, re.M)}


def broken_links(root):
    """Each relative link in the Markdown files under `root` whose file or heading is missing."""
    texts = all_docs(root)
    broken = []
    for path, text in texts.items():
        prose = re.sub(r"```.*?```", "", text, flags=re.S)
        for target in re.findall(r"\]\(([^)\s]+)\)", prose):
            if re.match(r"[a-z]+:", target):
                continue  # a URL
            file, _, anchor = target.partition("#")
            linked = os.path.normpath(os.path.join(os.path.dirname(path), file)) if file else path
            if not os.path.exists(os.path.join(root, linked)):
                broken.append(f"{path}: {target} (no file {linked})")
            elif anchor and (linked not in texts or anchor not in anchors(texts[linked])):
                broken.append(f"{path}: {target} (no heading #{anchor} in {linked})")
    return broken


def stale_versions(texts, version):
    """(path, version) for each version in digits, as capsremap-X.Y.Z or vX.Y.Z, that is not `version`."""
    return [(path, found) for path, text in texts.items()
            for found in re.findall(r"(?:capsremap-|\bv)(\d+\.\d+\.\d+)", text) if found != version]


COMMAND_LANGUAGES = ("bat", "powershell", "sh")
RUN_MARKER = re.compile(r"<!-- tests/e2e/e2e\.py runs this block as \S+ -->|<!-- not run: \S[^>]* -->")


def unaccounted_blocks(texts):
    """'path:line' of each command block that no test runs and that does not say why."""
    found = []
    for path, text in texts.items():
        lines = text.split("\n")
        inside = False
        for number, line in enumerate(lines):
            if not line.startswith("```"):
                continue
            if not inside and line[3:].strip() in COMMAND_LANGUAGES and (
                    number == 0 or not RUN_MARKER.fullmatch(lines[number - 1].strip())):
                found.append(f"{path}:{number + 1}")
            inside = not inside
    return found


# What one shell writes and the other does not understand: PowerShell leaves %USERPROFILE% as it
# is, and cmd has no $env:.
FOREIGN_SYNTAX = {
    "powershell": [("cmd's %VARIABLE%", r"%\w+%"), ("cmd's cd /d", r"(?im)^\s*cd\s+/d\b")],
    "bat": [("PowerShell's $env:", r"\$env:")],
}


def foreign_syntax(texts):
    """'path:line: what' for each command block that holds the other shell's syntax."""
    found = []
    for path, text in texts.items():
        for match in re.finditer(r"^```(\w+)\n(.*?)^```", text, re.S | re.M):
            for what, pattern in FOREIGN_SYNTAX.get(match.group(1), []):
                if re.search(pattern, match.group(2)):
                    found.append(f"{path}:{text.count(chr(10), 0, match.start()) + 1}: {what}")
    return found


# A prompt line of a transcript: the prompt, then the answer typed after it ("->" in the menu's
# "CapsLock -> Left Ctrl" is no prompt).
ANSWERED = re.compile(r"^(.*(?<!-)> )(\S*)$", re.M)


def transcripts(texts):
    """(path, block) for each text block that shows a run: it starts as the program does."""
    return [(path, block) for path, text in texts.items()
            for block in re.findall(r"^```text\n(.*?)^```", text, re.S | re.M) if block.startswith("\nSelect language\n")]


def as_run(block):
    """The answers a transcript types, and what the program writes for them into a file or pipe:
    the transcript without the answers and the Enter that ends each."""
    answers = [answer for _, answer in ANSWERED.findall(block)]
    return answers, ANSWERED.sub(lambda m: m.group(1) + "\0", block).replace("\0\n", "")


def run_program(answers):
    with tempfile.TemporaryDirectory() as registry:
        os.makedirs(os.path.join(registry, "HKEY_LOCAL_MACHINE", "SYSTEM", "CurrentControlSet", "Control",
                                 "Keyboard Layout"))
        done = subprocess.run([EXE], input="".join(a + "\n" for a in answers).encode(), capture_output=True,
                              env=dict(os.environ, CAPSREMAP_REGISTRY_DIR=registry), timeout=30)
    return done.returncode, done.stdout.decode("utf-8"), done.stderr.decode("utf-8", "replace")


class DocTranscripts(unittest.TestCase):
    def test_each_transcript_is_what_the_program_prints(self):
        if os.geteuid() != 0:
            self.skipTest("the native program's administrator is root")
        found = transcripts(all_docs())
        self.assertGreaterEqual(len(found), 2, "the READMEs' transcripts")
        for path, block in found:
            with self.subTest(path):
                answers, expected = as_run(block)
                status, out, err = run_program(answers)
                self.assertEqual((status, out), (0, expected), f"{path}: answers {answers}; stderr {err!r}")

    def test_a_transcript_becomes_answers_and_output(self):
        block = "\nSelect language\n> 2\n\nMenu\n1: Enable (CapsLock -> Left Ctrl)\nSelect an operation > 1\nSuccess.\n"
        self.assertEqual(as_run(block), (["2", "1"], "\nSelect language\n> \nMenu\n1: Enable (CapsLock -> Left Ctrl)\n"
                                                     "Select an operation > Success.\n"))


class DocBytes(unittest.TestCase):
    def test_every_notation_gives_the_program_s_bytes(self):
        expected = program_bytes()
        self.assertEqual(len(expected), 20, "the scancode_map array of the source")
        texts = all_docs()
        for notation, pattern in NOTATIONS.items():
            with self.subTest(notation):
                found = [(path, m.group(m.lastindex or 0)) for path, text in texts.items()
                         for m in re.finditer(pattern, text)]
                self.assertTrue(found, f"no doc writes a {notation}")
                for path, text in found:
                    self.assertEqual(decode(notation, text).hex(" "), expected.hex(" "), f"{path}, {notation}: {text!r}")


class DocLinks(unittest.TestCase):
    def test_every_relative_link_reaches_its_file_and_heading(self):
        self.assertEqual(broken_links(SOURCE), [])

    def test_a_missing_file_or_heading_is_found(self):
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "docs"))
            pages = {
                "README.md": "# capsremap\n## The two commands\n[ok](docs/a.md#元に戻す設定の削除) [ok](#the-two-commands)\n"
                             "[gone](docs/missing.md) [no heading](docs/a.md#nowhere) [url](https://example.invalid/x.md)\n",
                "docs/a.md": "## 元に戻す（設定の削除）\n[up](../README.md#capsremap)\n```\n[in code](nowhere.md)\n```\n",
            }
            for path, text in pages.items():
                with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                    f.write(text)
            self.assertEqual(broken_links(root), ["README.md: docs/missing.md (no file docs/missing.md)",
                                                  "README.md: docs/a.md#nowhere (no heading #nowhere in docs/a.md)"])


class DocVersions(unittest.TestCase):
    def test_a_version_in_digits_is_the_project_s(self):
        with open(os.path.join(SOURCE, "CMakeLists.txt"), encoding="utf-8") as f:
            version = re.search(r"project\(capsremap VERSION (\d+\.\d+\.\d+)", f.read()).group(1)
        self.assertEqual(stale_versions(all_docs(), version), [],
                         f"the project's version is {version}; write X.Y.Z where any version is meant")

    def test_an_old_version_in_either_form_is_found(self):
        texts = {"a.md": "capsremap-0.9.0-win64.zip, tag v0.9.0, v1.0.0, capsremap-X.Y.Z, vX.Y.Z, env1.2.3\n"}
        self.assertEqual(stale_versions(texts, "1.0.0"), [("a.md", "0.9.0"), ("a.md", "0.9.0")])


class DocShellSyntax(unittest.TestCase):
    def test_each_block_holds_its_own_shell_s_syntax(self):
        self.assertEqual(foreign_syntax(all_docs()), [])

    def test_the_other_shell_s_syntax_is_found(self):
        text = ("```powershell\nreg export K \"%USERPROFILE%\\b.reg\"\n```\n"
                "```powershell\nCD /D C:\\x\nreg export K \"$env:USERPROFILE\\b.reg\"\n```\n"
                "```bat\ncd $env:USERPROFILE\n```\n"
                "```bat\ncd /d \"%USERPROFILE%\"\n```\n")
        self.assertEqual(foreign_syntax({"a.md": text}), ["a.md:1: cmd's %VARIABLE%", "a.md:4: cmd's cd /d",
                                                          "a.md:8: PowerShell's $env:"])


class DocCommandBlocks(unittest.TestCase):
    def test_every_command_block_is_run_or_says_why_not(self):
        self.assertEqual(unaccounted_blocks(all_docs()), [],
                         "mark each with the test that runs it, or with <!-- not run: REASON -->")

    def test_an_unmarked_block_is_found(self):
        text = ("<!-- tests/e2e/e2e.py runs this block as a.cmd -->\n```bat\nreg query x\n```\n"
                "<!-- not run: needs a real PC -->\n```powershell\nGet-Item x\n```\n"
                "```text\nnot a command\n```\n"
                "<!-- not run: -->\n```sh\nls\n```\n"
                "Prose.\n```bat\nreg delete x\n```\n")
        self.assertEqual(unaccounted_blocks({"a.md": text}), ["a.md:13", "a.md:17"])


def main():
    global SOURCE, EXE
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--source", required=True)
    parser.add_argument("--exe", required=True, help="the native build of capsremap")
    args, rest = parser.parse_known_args()
    SOURCE = args.source
    EXE = os.path.abspath(args.exe)
    unittest_run.run(rest)


if __name__ == "__main__":
    main()
