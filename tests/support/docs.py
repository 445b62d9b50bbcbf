"""The project's Markdown files, for the tests that check what the docs say and run what they
give: their links, the command blocks the tests run, and the transcripts of runs."""
import os
import re

from support.source import ROOT

SKIPPED_FOLDERS = {".git", "build", "Testing"}
# The line before a block that a test uses, and the test file that does: a command block it runs,
# or a text block it compares with what a command printed.
RUN_MARKER = "<!-- {test} {verb} this block as {name} -->"
# Every block that a test reads, as (test, verb, name): each README's command lines, which
# tests/e2e/kit_cmd_test.py runs (and whose answer it checks) under each page's name, and the lines
# of docs/releasing.md that make an unsigned release. A marker that names another is one that no
# test reads (docs_test), and kit_cmd_test checks that it read all of its own.
README_PAGES = {"readme": "README.md", "readme-ja": "README.ja.md"}
README_TEST = "tests/e2e/kit_cmd_test.py"
TESTED = frozenset({(README_TEST, "runs", f"{prefix}-{name}") for prefix in README_PAGES
                    for name in ("query.cmd", "export.cmd", "delete.cmd", "set-value.cmd", "state.cmd")} |
                   {(README_TEST, "checks", f"{prefix}-state.txt") for prefix in README_PAGES} |
                   {("tests/release/signed_release_test.py", "runs", "unsigned-release.sh")})
_read = set()


def markdown_files(root=ROOT):
    """Every .md file of the project, as paths relative to `root`, sorted."""
    found = []
    for folder, folders, files in os.walk(root):
        folders[:] = sorted(name for name in folders if name not in SKIPPED_FOLDERS)
        found += [os.path.relpath(os.path.join(folder, name), root) for name in files if name.endswith(".md")]
    return sorted(found)


def read(path, root=ROOT):
    with open(os.path.join(root, path), encoding="utf-8") as f:
        return f.read()


def all_docs(root=ROOT):
    """{path: text} for every Markdown file of the project (or of `root`)."""
    return {path: read(path, root) for path in markdown_files(root)}


def prose(text):
    """The text without its code blocks."""
    return re.sub(r"```.*?```", "", text, flags=re.S)


def slug(heading):
    """The anchor GitHub gives a heading: lower case, punctuation dropped, spaces as hyphens."""
    text = re.sub(r"`|\*\*|\[([^]]*)\]\([^)]*\)", r"\1", heading.strip()).lower()
    return re.sub(r"[^\w\- ]", "", text).replace(" ", "-")


def anchors(text):
    return {slug(match) for match in re.findall(r"^#+ (.+)$", prose(text), re.M)}


def broken_links(texts, exists):
    """Each relative link in `texts` ({path: text}, paths with "/") whose file is missing
    (exists(path) is false) or whose heading is not in that file."""
    broken = []
    for path, text in texts.items():
        for target in re.findall(r"\]\(([^)\s]+)\)", prose(text)):
            if re.match(r"[a-z]+:", target):
                continue  # a URL
            file, _, anchor = target.partition("#")
            linked = os.path.normpath(os.path.join(os.path.dirname(path), file)).replace(os.sep, "/") if file else path
            if not exists(linked):
                broken.append(f"{path}: {target} (no file {linked})")
            elif anchor and (linked not in texts or anchor not in anchors(texts[linked])):
                broken.append(f"{path}: {target} (no heading #{anchor} in {linked})")
    return broken


def broken_links_in_folder(root):
    texts = {path.replace(os.sep, "/"): text for path, text in all_docs(root).items()}
    return broken_links(texts, lambda path: os.path.exists(os.path.join(root, path)))


def broken_links_in_zip(archive):
    """The same for an unpacked zip: each link must lead to a file in the zip."""
    names = set(archive.namelist())
    texts = {name: archive.read(name).decode("utf-8") for name in sorted(names) if name.endswith(".md")}
    return broken_links(texts, lambda path: path in names)


def tested_block(test, name, root=ROOT, verb="runs"):
    """The block that a doc marks as the one `test` (a path under tests/) runs (or, with
    verb="checks", compares with a command's output) as NAME, one of TESTED; it must be marked in
    exactly one place."""
    if (test, verb, name) not in TESTED:
        raise AssertionError(f"{test} {verb} no block named {name}: TESTED (tests/support/docs.py) does not list it")
    marker = RUN_MARKER.format(test=test, verb=verb, name=name)
    blocks = []
    for path in markdown_files(root):
        blocks += re.findall(re.escape(marker) + r"\n```\w+\n(.*?)```", read(path, root), re.S)
    if len(blocks) != 1:
        raise AssertionError(f"{len(blocks)} blocks marked as {name} for {test} in the docs; one is wanted")
    _read.add((test, verb, name))
    return blocks[0]


def unread(test):
    """The blocks of TESTED for `test` that this run has not read (tested_block) yet."""
    return sorted(entry for entry in TESTED if entry[0] == test and entry not in _read)


def markers(texts):
    """(path, test, verb, name) for each marker of a block that a test reads, in `texts` ({path: text})."""
    pattern = re.escape(RUN_MARKER).replace(re.escape("{test}"), r"(\S+)").replace(
        re.escape("{verb}"), "(runs|checks)").replace(re.escape("{name}"), r"(\S+)")
    return [(path, *found) for path, text in texts.items() for found in re.findall(pattern, text)]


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
