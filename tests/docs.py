"""The project's Markdown files, for the tests that check what the docs say."""
import os
import re

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
SKIPPED_FOLDERS = {".git", "build", "node_modules", "Testing"}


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


def dead_links_in_zip(archive):
    """Each relative link of the zip's Markdown files whose file is not in the zip."""
    names = set(archive.namelist())
    dead = []
    for name in sorted(n for n in names if n.endswith(".md")):
        prose = re.sub(r"```.*?```", "", archive.read(name).decode("utf-8"), flags=re.S)
        for target in re.findall(r"\]\(([^)\s#]+)[^)\s]*\)", prose):
            if not re.match(r"[a-z]+:", target):
                linked = os.path.normpath(os.path.join(os.path.dirname(name), target)).replace(os.sep, "/")
                if linked not in names:
                    dead.append(f"{name}: {target}")
    return dead


def tested_cmd_block(name, root=ROOT):
    """The cmd block that a doc marks with <!-- tests/e2e/e2e.py runs this block as NAME -->; it
    must be marked in exactly one place."""
    marker = f"<!-- tests/e2e/e2e.py runs this block as {name} -->"
    blocks = []
    for path in markdown_files(root):
        text = read(path, root)
        blocks += re.findall(re.escape(marker) + r"\n```bat\n(.*?)```", text, re.S)
    if len(blocks) != 1:
        raise AssertionError(f"{len(blocks)} blocks marked as {name} in the docs; one is wanted")
    return blocks[0]
