#!/usr/bin/env python3
"""What the project's Markdown files say, checked against the project.

- Every byte sequence is the value capsremap writes: the docs and the fleet kit's files (deploy/)
  give the 20 bytes in each engine's notation (spaced hex, reg.exe's run of hex digits,
  BitConverter's dashes and a PowerShell byte array); each is read back and compared with the
  scancode_map array of the program's source.
- Every relative link points at a file that exists, and a link to a heading at a heading there.
- Every version written as capsremap-X.Y.Z or vX.Y.Z in digits is the one in CMakeLists.txt.
- Every command block (bat, powershell, sh) is run by a test, or says why it is not: the line
  before it is <!-- TEST runs this block as NAME --> (TEST a test file under tests/) or
  <!-- not run: REASON -->.
- No command block holds the other shell's syntax: %VAR% or cd /d in a PowerShell block, $env:
  in a cmd block.
- What a doc gives to run elevated, where any user of the PC may be hostile: no command block
  names a place where every user may create files first (%ProgramData%, %TEMP%, %PUBLIC%), and no
  cmd block passes reg a value from a variable unquoted (the kit's files: kit_files_test).
- Every attestation check that the tree gives (docs, scripts, the release notes' text) names the
  maker: the release workflow (--signer-workflow .../.github/workflows/release.yml), a version's
  tag (--source-ref refs/tags/v...) and GitHub's runners (--deny-self-hosted-runners); anyone
  who may push a branch can attest a file of their own with a workflow of theirs.
- Every marker of a block that a test reads names one that the test reads (support.docs.TESTED),
  and each of those is marked once: kit_cmd_test checks that it read them all.
- The Japanese docs follow Microsoft's Japanese style where a program can tell: UI labels in
  [ ], not in 「」; half-width parentheses in prose; no half-width colon beside a full-width one;
  the 。 after a bold span, not inside it; Windows' fonts as Windows names them (ＭＳ ゴシック).
- Every transcript of a run (a text block that starts as the program does) is what the program
  prints for the answers typed in it: the native build runs with them, as root, its
  "administrator", on a registry folder of its own.
- Each README's table of messages holds every line capsremap can print, as it prints it, in
  English and in Japanese on one row: the language prompt's fixed lines and every text of the
  catalogue, as the tests hold them (support/texts.json), character for character, and nothing
  else in those two columns. No doc quotes such a line anywhere else but in a transcript, which
  is run: a message changed then needs the two tables alone.

Runs on: native, sanitize

Its build of capsremap runs the transcripts.

  docs_test.py --programs BUILD/tests/programs.json
"""
import os
import re
import subprocess
import tempfile

from support import docs, kit, runner, source, texts
from support.docs import all_docs, as_run, transcripts
PAIR = "[0-9A-Fa-f]{2}"
# Eight or more bytes in a row, in each notation; a shorter run is not a map.
NOTATIONS = {
    "spaced hex": rf"(?<![\w-])(?:{PAIR} ){{7,}}{PAIR}(?![\w-])",
    "run of hex digits": rf"(?<![\w-])(?:{PAIR}){{8,}}(?![\w-])",
    "dashed hex": rf"(?<![\w-])(?:{PAIR}-){{7,}}{PAIR}(?![\w-])",
    "PowerShell byte array": r"\[byte\[\]\]\((0x[^)]*)\)",
}


def program_bytes():
    with open(os.path.join(source.ROOT, "src", "keymap", "scancode_map.h"), encoding="utf-8") as f:
        header = f.read()
    array = re.search(r"std::array<std::uint8_t, 20> scancode_map\{(.*?)\};", header, re.S).group(1)
    return bytes(int(number, 16) for number in re.findall(r"0x([0-9A-Fa-f]{2})", array))


def decode(notation, text):
    if notation == "PowerShell byte array":
        return bytes(int(number, 0) for number in re.split(r"[\s,]+", text.strip()))
    return bytes.fromhex(re.sub(r"[\s,:-]|hex", "", text))


def stale_versions(texts, version):
    """(path, version) for each version in digits, as capsremap-X.Y.Z or vX.Y.Z, that is not `version`."""
    return [(path, found) for path, text in texts.items()
            for found in re.findall(r"(?:capsremap-|\bv)(\d+\.\d+\.\d+)", text) if found != version]


COMMAND_LANGUAGES = ("bat", "powershell", "sh")
RUN_MARKER = re.compile(r"<!-- tests/\S+_test\.py runs this block as \S+ -->|<!-- not run: \S[^>]* -->")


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


def unsafe_recipes(texts):
    """'path:line: what' for each command block that an elevated run could be led astray by: a
    place where every user may create files first, or reg's data from a variable unquoted."""
    found = []
    for path, text in texts.items():
        for match in re.finditer(r"^```(bat|powershell)\n(.*?)^```", text, re.S | re.M):
            where = f"{path}:{text.count(chr(10), 0, match.start()) + 1}"
            found += [f"{where}: {what}" for what in
                      {fault.split(": ", 1)[1] for fault in kit.unsafe(match.group(2), kit.UNSAFE[:2])}]
    return found


ATTESTATION_CHECK = re.compile(r"gh attestation verify (?!--help)")
# What pins an attestation check to the release workflow, on a tag, on GitHub's runners.
ATTESTATION_PINS = (r"--signer-workflow \S+/\.github/workflows/release\.yml\b", r"--source-ref refs/tags/v\S",
                    r"--deny-self-hosted-runners\b")


def unpinned_attestation_checks(texts):
    """'path:line' of each attestation check that does not pin all of ATTESTATION_PINS. A check
    runs on over a line that ends in a backslash, or whose next line continues a string (Python's
    "..." "..."), and ends at a backtick."""
    found = []
    for path, text in texts.items():
        lines = text.split("\n")
        for number, line in enumerate(lines):
            for match in ATTESTATION_CHECK.finditer(line):
                command, at = line[match.start():], number
                while at + 1 < len(lines) and (lines[at].rstrip().endswith("\\") or
                                               re.match(r"f?\"", lines[at + 1].strip())):
                    at += 1
                    command += " " + lines[at].strip()
                command = command.split("`", 1)[0]
                if not all(re.search(pin, command) for pin in ATTESTATION_PINS):
                    found.append(f"{path}:{number + 1}")
    return found


def tree_texts():
    """Every text file of the sources but this one, whose examples are faults to find."""
    texts = {}
    for name in source.files():
        path = os.path.join(source.ROOT, name)
        if os.path.samefile(path, __file__):
            continue
        with open(path, "rb") as f:
            data = f.read()
        if b"\0" not in data:
            texts[name] = data.decode("utf-8", "replace")
    return texts


def marker_faults(texts):
    """What is wrong with the markers of blocks that a test reads: one that names a block no test
    reads (support.docs.TESTED), and a block of TESTED marked other than once."""
    marked = [(test, verb, name) for _, test, verb, name in docs.markers(texts)]
    return ([f"{path}: a block marked as {test} {verb} it as {name}, which no test reads"
             for path, test, verb, name in docs.markers(texts) if (test, verb, name) not in docs.TESTED] +
            [f"{test} {verb} {name}: marked {marked.count((test, verb, name))} times" for test, verb, name in
             sorted(docs.TESTED) if marked.count((test, verb, name)) != 1])


def run_program(exe, answers):
    with tempfile.TemporaryDirectory() as registry:
        os.makedirs(os.path.join(registry, "HKEY_LOCAL_MACHINE", "SYSTEM", "CurrentControlSet", "Control",
                                 "Keyboard Layout"))
        done = subprocess.run([exe], input="".join(a + "\n" for a in answers).encode(), capture_output=True,
                              env=dict(os.environ, CAPSREMAP_REGISTRY_DIR=registry), timeout=30)
    return done.returncode, done.stdout.decode("utf-8"), done.stderr.decode("utf-8", "replace")


@runner.needs("root", why="the native program's administrator is root")
class DocTranscripts(runner.Case):
    def test_each_transcript_is_what_the_program_prints(self):
        found = transcripts(all_docs())
        self.assertGreaterEqual(len(found), 2, "the READMEs' transcripts")
        for path, block in found:
            with self.subTest(path):
                answers, expected = as_run(block)
                status, out, err = run_program(self.context.capsremap, answers)
                self.assertEqual((status, out), (0, expected), f"{path}: answers {answers}; stderr {err!r}")

    def test_a_transcript_becomes_answers_and_output(self):
        block = "\nSelect language\n> 2\n\nMenu\n1: Enable (CapsLock -> Left Ctrl)\nSelect an operation > 1\nSuccess.\n"
        self.assertEqual(as_run(block), (["2", "1"], "\nSelect language\n> \nMenu\n1: Enable (CapsLock -> Left Ctrl)\n"
                                                     "Select an operation > Success.\n"))


class DocBytes(runner.Case):
    def test_every_notation_gives_the_program_s_bytes(self):
        expected = program_bytes()
        self.assertEqual(len(expected), 20, "the scancode_map array of the source")
        texts = dict(all_docs())
        for name in kit.FILES:
            with open(os.path.join(kit.FOLDER, name), encoding="ascii") as f:
                texts[f"deploy/{name}"] = f.read()
        for notation, pattern in NOTATIONS.items():
            with self.subTest(notation):
                found = [(path, m.group(m.lastindex or 0)) for path, text in texts.items()
                         for m in re.finditer(pattern, text)]
                self.assertTrue(found, f"no doc writes a {notation}")
                for path, text in found:
                    self.assertEqual(decode(notation, text).hex(" "), expected.hex(" "), f"{path}, {notation}: {text!r}")


class DocLinks(runner.Case):
    def test_every_relative_link_reaches_its_file_and_heading(self):
        self.assertEqual(docs.broken_links_in_folder(source.ROOT), [])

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
            self.assertEqual(docs.broken_links_in_folder(root), ["README.md: docs/missing.md (no file docs/missing.md)",
                                                  "README.md: docs/a.md#nowhere (no heading #nowhere in docs/a.md)"])


class DocVersions(runner.Case):
    def test_a_version_in_digits_is_the_project_s(self):
        version = source.project_version()
        self.assertEqual(stale_versions(all_docs(), version), [],
                         f"the project's version is {version}; write X.Y.Z where any version is meant")

    def test_an_old_version_in_either_form_is_found(self):
        texts = {"a.md": "capsremap-0.9.0-win64.zip, tag v0.9.0, v1.0.0, capsremap-X.Y.Z, vX.Y.Z, env1.2.3\n"}
        self.assertEqual(stale_versions(texts, "1.0.0"), [("a.md", "0.9.0"), ("a.md", "0.9.0")])


class DocShellSyntax(runner.Case):
    def test_each_block_holds_its_own_shell_s_syntax(self):
        self.assertEqual(foreign_syntax(all_docs()), [])

    def test_the_other_shell_s_syntax_is_found(self):
        text = ("```powershell\nreg export K \"%USERPROFILE%\\b.reg\"\n```\n"
                "```powershell\nCD /D C:\\x\nreg export K \"$env:USERPROFILE\\b.reg\"\n```\n"
                "```bat\ncd $env:USERPROFILE\n```\n"
                "```bat\ncd /d \"%USERPROFILE%\"\n```\n")
        self.assertEqual(foreign_syntax({"a.md": text}), ["a.md:1: cmd's %VARIABLE%", "a.md:4: cmd's cd /d",
                                                          "a.md:8: PowerShell's $env:"])


class DocRecipeSafety(runner.Case):
    def test_no_block_trusts_what_a_user_can_write(self):
        self.assertEqual(unsafe_recipes(all_docs()), [])

    def test_a_block_that_a_user_could_lead_astray_is_found(self):
        text = ("```bat\n>>\"%ProgramData%\\capsremap\\capsremap.log\" echo started\n```\n"
                "```powershell\n$out | Out-File \"$env:ProgramData\\capsremap\\capsremap-ps.log\"\n```\n"
                "```bat\ncopy x \"%TEMP%\\x\"\n```\n"
                "```bat\nreg add K /v \"Scancode Map\" /t REG_BINARY /d %map% /f\n```\n"
                "```bat\nreg add K /v \"Scancode Map\" /t REG_BINARY /d \"%map%\" /f\n```\n")
        self.assertEqual(unsafe_recipes({"a.md": text}), [
            "a.md:1: a place where every user may create files first",
            "a.md:4: a place where every user may create files first",
            "a.md:7: a place where every user may create files first",
            "a.md:10: reg data from a variable, unquoted"])


class DocAttestationChecks(runner.Case):
    def test_every_attestation_check_names_the_release_workflow_the_tag_and_github_s_runners(self):
        self.assertEqual(unpinned_attestation_checks(tree_texts()), [])

    def test_a_check_that_leaves_a_pin_out_is_found(self):
        pinned = "--signer-workflow o/r/.github/workflows/release.yml --source-ref refs/tags/vX.Y.Z --deny-self-hosted-runners"
        text = "\n".join([
            f"Run `gh attestation verify FILE -R o/r {pinned}`, with a gh whose `gh attestation verify --help` lists them.",
            "```sh",
            "gh attestation verify a.zip -R o/r",
            f"gh attestation verify a.zip -R o/r {pinned.replace('release.yml', 'ci.yml')}",
            f"gh attestation verify a.zip -R o/r {pinned.replace('refs/tags/v', 'refs/heads/')}",
            f"gh attestation verify a.zip -R o/r {pinned.replace(' --deny-self-hosted-runners', '')}",
            "gh attestation verify a.zip -R o/r \\",
            "  " + pinned,
            "```",
            f'    return (f"gh attestation verify {{name}} -R {{repo}} {pinned.split(" --source-ref")[0]}"',
            f'            f"--source-ref{pinned.split(" --source-ref")[1]}")',
            f"`gh attestation verify a.zip -R o/r` and then {pinned}"])
        self.assertEqual(unpinned_attestation_checks({"a.md": text}), ["a.md:3", "a.md:4", "a.md:5", "a.md:6", "a.md:12"])


class DocMarkers(runner.Case):
    def test_every_marker_names_a_block_that_a_test_reads(self):
        self.assertEqual(marker_faults(all_docs()), [])

    def test_a_marker_that_no_test_reads_is_found(self):
        texts = all_docs()
        planted = dict(texts)
        planted["README.md"] += (f"\n<!-- {docs.README_TEST} runs this block as unused.cmd -->\n```bat\n"
                                 "reg delete \"HKLM\\SYSTEM\\CurrentControlSet\\Control\\Keyboard Layout\" /f\n```\n")
        self.assertEqual(marker_faults(planted), [
            f"README.md: a block marked as {docs.README_TEST} runs it as unused.cmd, which no test reads"])
        gone = dict(texts, **{"README.ja.md": texts["README.ja.md"].replace("readme-ja-query.cmd", "readme-ja-look.cmd")})
        self.assertIn(f"{docs.README_TEST} runs readme-ja-query.cmd: marked 0 times", marker_faults(gone))


class DocCommandBlocks(runner.Case):
    def test_every_command_block_is_run_or_says_why_not(self):
        self.assertEqual(unaccounted_blocks(all_docs()), [],
                         "mark each with the test that runs it, or with <!-- not run: REASON -->")

    def test_an_unmarked_block_is_found(self):
        text = ("<!-- tests/e2e/kit_cmd_test.py runs this block as a.cmd -->\n```bat\nreg query x\n```\n"
                "<!-- not run: needs a real PC -->\n```powershell\nGet-Item x\n```\n"
                "```text\nnot a command\n```\n"
                "<!-- not run: -->\n```sh\nls\n```\n"
                "Prose.\n```bat\nreg delete x\n```\n"
                "```powershell\nRemove-Item x\n```\n"
                "<!-- not run:    -->\n```sh\nrm x\n```\n"
                "<!-- some note -->\n```sh\nrm y\n```\n")
        self.assertEqual(unaccounted_blocks({"a.md": text}), ["a.md:13", "a.md:17", "a.md:20", "a.md:24", "a.md:28"])


# Windows' labels that the Japanese docs name: a label goes in [ ]; 「」 is for what the user types
# or reads.
UI_LABELS = ("管理者として実行", "詳細情報", "実行", "すべて展開", "はい", "いいえ", "ターミナル (管理者)",
             "Windows PowerShell (管理者)", "ダウンロード", "プロパティ", "フォント", "ファイル名を指定して実行",
             "キーボードの詳細設定", "入力言語のホット キー", "キーの詳細設定", "Shift キーを押す")


def japanese_style(texts):
    """'path:line: what' for each line of a Japanese doc that breaks what a program can check of
    Microsoft's Japanese style. Code (blocks and spans) holds the program's own texts and is left
    alone."""
    found = []
    for path, text in texts.items():
        if not path.endswith(".ja.md"):
            continue
        for number, line in enumerate(docs.prose(text).split("\n"), 1):
            line = re.sub(r"`[^`]*`", "", line)
            faults = [what for what, bad in (
                ("a UI label in 「」", any(f"「{label}」" in line for label in UI_LABELS)),
                ("full-width parentheses", "（" in line or "）" in line),
                ("a half-width colon beside a full-width one", "：" in line and ":" in re.sub(r"\]\([^)]*\)", "", line)),
                ("。 inside a bold span", "。**" in line),
                # Windows' Japanese fonts are named with a full-width ＭＳ: ＭＳ ゴシック, ＭＳ 明朝.
                ("a Windows font with a half-width MS", re.search(r"\bMS ?P?(?:ゴシック|明朝)", line))) if bad]
            found += [f"{path}:{number}: {what}" for what in faults]
    return found


class DocMessages(runner.Case):
    def test_each_readme_s_table_holds_every_line_the_program_prints(self):
        pages = all_docs()
        for path, heading in MESSAGE_TABLES.items():
            with self.subTest(path):
                self.assertEqual(message_table_faults(pages[path], heading), [])

    def test_a_line_missing_changed_or_split_from_its_translation_is_found(self):
        lines = program_lines()
        rows = "".join(f"| `{english}` | `{japanese}` | why |\n" for english, japanese in lines
                       if not english.startswith("An error"))
        head = "### Messages\n\n| en | ja | what |\n|---|---|---|\n"
        error = (f"| `An error occurred: {texts.failure_example('Access is denied.', 5)}` | "
                 f"`エラーが発生しました: {texts.failure_example('x', 5)}` | why |\n")
        self.assertEqual(message_table_faults(head + rows + error, "Messages"), [])
        self.assertEqual(message_table_faults(head + rows, "Messages"),
                         ["missing: 'An error occurred: {e}' / 'エラーが発生しました: {e}'"])
        changed = rows.replace("`q: 終了`", "`q: 終了する`").replace("`Select language` | `Select language`",
                                                                 "`Select language` | `言語を選択`")
        self.assertEqual(message_table_faults(head + changed + error, "Messages"), [
            "not a line capsremap prints, in English and in Japanese: ('Select language', '言語を選択')",
            "not a line capsremap prints, in English and in Japanese: ('q: Quit', 'q: 終了する')",
            "missing: 'Select language' / 'Select language'", "missing: 'q: Quit' / 'q: 終了'"])
        swapped = rows.replace("`1: Enable (CapsLock -> Left Ctrl)` | `1: 有効化 (CapsLock -> 左Ctrl)`",
                               "`1: Enable (CapsLock -> Left Ctrl)` | `2: 無効化 (設定をリセット)`")
        self.assertIn("not a line capsremap prints, in English and in Japanese: ('1: Enable (CapsLock -> Left Ctrl)', "
                      "'2: 無効化 (設定をリセット)')", message_table_faults(head + swapped + error, "Messages"))
        self.assertEqual(message_table_faults(rows, "Messages"), ["no heading 'Messages'"])
        split = head + rows + error + "| `Select language` `1: 日本語` | `Select language` | why |\n| `q: Quit` |\n"
        self.assertEqual(message_table_faults(split, "Messages"), [
            "a row without one quoted line in each language: ['`Select language` `1: 日本語`', '`Select language`', 'why']",
            "a row without one quoted line in each language: ['`q: Quit`']"])
        # An example of the error line shows a description in the form capsremap gives it: not none.
        wrong = "| `An error occurred: ` | `エラーが発生しました: ` | why |\n"
        self.assertIn("missing: 'An error occurred: {e}' / 'エラーが発生しました: {e}'",
                      message_table_faults(head + rows + wrong, "Messages"))
        escaped = head + rows + error + "| `a \\| b` | `c` | why |\n"
        self.assertEqual(message_table_faults(escaped, "Messages"),
                         ["not a line capsremap prints, in English and in Japanese: ('a | b', 'c')"])


class DocQuotes(runner.Case):
    def test_no_doc_quotes_a_line_of_capsremap_outside_what_the_tests_check(self):
        self.assertEqual(quoted_elsewhere(all_docs()), [],
                         "say what the line is and link to the README's table of messages instead")

    def test_a_quote_in_prose_or_another_table_is_found(self):
        head = "### Every message it prints\n\n| en | ja | what |\n|---|---|---|\n"
        rows = "| `q: Quit` | `q: 終了` | why |\n| `An error occurred: x (error 2)` | `エラーが発生しました: x (error 2)` | why |\n"
        text = (head + rows + "\nThen `q: 終了` shows.\n\n```text\nq: Quit\n```\n\n| status | last |\n|---|---|\n"
                "| 3 | `An error occurred: ...` |\n")
        self.assertEqual(quoted_elsewhere({"README.md": text}), ["README.md:16: An error occurred:",
                                                                "README.md:8: q: 終了"])
        self.assertEqual(quoted_elsewhere({"README.md": head + rows}), [])


class DocJapaneseStyle(runner.Case):
    def test_the_japanese_docs_follow_microsoft_s_style_where_it_can_be_checked(self):
        self.assertEqual(japanese_style(all_docs()), [])

    def test_each_fault_is_found(self):
        text = ("[管理者として実行] を選択します。\n"
                "「管理者として実行」を選択します。\n"
                "日本語キーボード（JIS 配列）では\n"
                "- **有効化**：次の `1: 有効化` を選択します: ここ\n"
                "**有効になります。**\n"
                "**有効になります**。「Windows によって PC が保護されました」と表示されます。\n"
                "`（Scancode Map値が見つかりません）`\n"
                "フォント (MS ゴシックなど) を選択します。フォント (ＭＳ ゴシックなど) を選択します。\n")
        self.assertEqual(japanese_style({"a.ja.md": text, "a.md": text}),
                         ["a.ja.md:2: a UI label in 「」", "a.ja.md:3: full-width parentheses",
                          "a.ja.md:4: a half-width colon beside a full-width one", "a.ja.md:5: 。 inside a bold span",
                          "a.ja.md:8: a Windows font with a half-width MS"])


# The heading above each README's table of messages.
MESSAGE_TABLES = {"README.md": "Every message it prints", "README.ja.md": "表示されるメッセージの一覧"}
# What stands for a failure's description in an example of error_generic.
DESCRIPTION = texts.failure_description()


def program_lines():
    """(English, Japanese) for every line capsremap can print, as a user sees it: the language
    prompt's, the same in both, then each text of the catalogue, without the heading's leading
    line break and a prompt's trailing space."""
    prompt = texts.LANGUAGE
    pairs = [(prompt[key], prompt[key]) for key in ("heading", "japanese", "english", "prompt", "invalid")]
    pairs += [(texts.EN[key], texts.JA[key]) for key in texts.EN]
    return [(english.strip("\n").rstrip(), japanese.strip("\n").rstrip()) for english, japanese in pairs]


def table_lines(text, heading):
    """Where the first table after the heading stands: (the offset of the text after the heading,
    its lines, the table's first line and the line after its last); None when there is no such
    heading."""
    match = re.search(rf"^#+ {re.escape(heading)}\n", text, re.M)
    if not match:
        return None
    lines = text[match.end():].split("\n")
    start = next((at for at, line in enumerate(lines) if line.startswith("|")), len(lines))
    end = next((at for at in range(start, len(lines)) if not lines[at].startswith("|")), len(lines))
    return match.end(), lines, start, end


def table_under(text, heading):
    """The rows of the first table after the heading, as lists of cells (the header row and its
    rule left out); None when there is no such heading."""
    found = table_lines(text, heading)
    if found is None:
        return None
    _, lines, start, end = found
    return [[cell.strip() for cell in re.split(r"(?<!\\)\|", line.strip().strip("|"))] for line in lines[start + 2:end]]


def spans(cell):
    """The code spans of a table cell, with a table's escaped | as |."""
    return [span.replace("\\|", "|") for span in re.findall(r"`([^`]*)`", cell)]


def shown_as(written, line):
    """Whether a line the table writes is `line` as the program prints it; an error_generic line
    with an example of the description in place of "{e}"."""
    if "{e}" in line:
        return re.fullmatch(re.escape(line).replace(re.escape("{e}"), DESCRIPTION), written) is not None
    return written == line


def without_table(text, heading):
    """`text` with the lines of the first table after the heading empty."""
    found = table_lines(text, heading)
    if found is None:
        return text
    offset, lines, start, end = found
    return text[:offset] + "\n".join(lines[:start] + [""] * (end - start) + lines[end:])


def quoted_elsewhere(pages):
    """'path:line: text' for each line capsremap prints (an error line up to its description) that
    a doc ({path: text}) writes outside the README's tables of messages and the transcripts, which
    the tests check: such a quote would stay as it is when the message changes."""
    printed = {line.split("{e}")[0].strip() for pair in program_lines() for line in pair}
    found = []
    for path, text in pages.items():
        # Without the code blocks (the transcripts among them), line for line.
        body = re.sub(r"```.*?```", lambda block: "\n" * block.group().count("\n"), text, flags=re.S)
        if path in MESSAGE_TABLES:
            body = without_table(body, MESSAGE_TABLES[path])
        for line in sorted(line for line in printed if len(line) > 1):
            found += [f"{path}:{body.count(chr(10), 0, at.start()) + 1}: {line}" for at in re.finditer(re.escape(line), body)]
    return sorted(found)


def message_table_faults(text, heading):
    """What is wrong with a README's table of messages: a line capsremap prints that no row
    holds, a row whose two columns are not one line in English and in Japanese, as printed."""
    rows = table_under(text, heading)
    if rows is None:
        return [f"no heading '{heading}'"]
    lines = program_lines()
    faults, found = [], set()
    for row in rows:
        pair = tuple(spans(cell) for cell in row[:2])
        if len(row) < 3 or [len(column) for column in pair] != [1, 1]:
            faults.append(f"a row without one quoted line in each language: {row}")
            continue
        written = (pair[0][0], pair[1][0])
        matches = [line for line in lines if all(shown_as(w, l) for w, l in zip(written, line))]
        if not matches:
            faults.append(f"not a line capsremap prints, in English and in Japanese: {written}")
        found.update(matches)
    faults += [f"missing: {english!r} / {japanese!r}" for english, japanese in lines if (english, japanese) not in found]
    return faults


class Docs:
    """The native build, and what it has: root is its administrator."""

    name = "native"

    def __init__(self, programs):
        self.capsremap = programs.capsremap
        self.features = {"root": True if os.geteuid() == 0 else "this run is not root"}


if __name__ == "__main__":
    runner.main(context=Docs)
