#!/usr/bin/env python3
"""The C++ files that lint.sh hands clang-tidy for one platform, so that every .cpp and .h of the
tree that git tracks or would track (a new file before it is added), the tests' and the
benchmark's too, is linted where it is built:

- native: every file but Windows' own. A Windows file includes <windows.h>, itself or through a
  header of the tree.
- windows: Windows' own files, and the program's portable sources (src/), which the mingw build
  compiles with Windows' sizes of types; not the portable tests, linted natively.

A header that a chosen source includes, itself or through another header, is linted as part of
that source (lint.sh's header filter reports it); only a header that none includes goes alone.
Prints them, one a line, sorted.

With --units BUILD, prints what clang-tidy takes at a time instead: each file alone, but the
GoogleTest sources that BUILD's compile_commands.json compiles with the same flags, under the same
.clang-tidy, go as one unit, so that GoogleTest's headers (and Windows') parse once for them all. A
unit's line is the file that includes them, written under BUILD/lint with its compile command
beside it, that .clang-tidy, and the sources, separated by tabs.

  lint_files.py native|windows [--units BUILD]
"""
import json
import os
import re
import shlex
import subprocess
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


def tree_files(root=ROOT):
    listed = subprocess.run(["git", "-C", root, "ls-files", "-z", "--cached", "--others", "--exclude-standard",
                             "*.cpp", "*.h"], check=True, capture_output=True).stdout.decode("utf-8")
    return sorted(name for name in listed.split("\0") if name and os.path.isfile(os.path.join(root, name)))


class Includes:
    """What each of `files` includes of the others, found by name as its quoted includes name
    them; read(path) gives a file's text."""

    def __init__(self, files, read):
        self.found = {path: INCLUDE.findall(read(path)) for path in files}
        self.by_name = {}
        for path in files:
            self.by_name.setdefault(os.path.basename(path), set()).add(path)

    def of(self, path):
        """The files of the tree that `path` includes itself."""
        return set().union(*(self.by_name.get(os.path.basename(name), set())
                             for quote, name in self.found[path] if quote == '"'))

    def reached(self, starts):
        """`starts` and every file they include, through any number of headers."""
        reached, more = set(), set(starts)
        while more:
            reached |= more
            more = set().union(*(self.of(path) for path in more)) - reached
        return reached

    def windows(self):
        """The files that include <windows.h>, themselves or through others."""
        return {path for path in self.found
                if any(("<", "windows.h") in self.found[reached] for reached in self.reached([path]))}


def for_platform(platform, files, read):
    includes = Includes(files, read)
    windows = includes.windows()
    if platform == "native":
        chosen = [path for path in files if path not in windows]
    else:
        chosen = [path for path in files if path in windows or
                  (path.startswith("src/") and not re.search(r"-posix(_test)?\.(cpp|h)$", path))]
    sources = [path for path in chosen if path.endswith(".cpp")]
    covered = includes.reached(sources) - set(sources)
    return [path for path in chosen if path.endswith(".cpp") or path not in covered]


def config_of(path, root=ROOT):
    """The .clang-tidy that clang-tidy takes for `path`: the nearest in its folder or above."""
    folder = os.path.dirname(os.path.join(root, path))
    while not os.path.isfile(os.path.join(folder, ".clang-tidy")) and folder != root:
        folder = os.path.dirname(folder)
    return os.path.join(folder, ".clang-tidy")


def units(files, commands, read, root=ROOT):
    """The lint units of `files`: ([file], None) for each, but for the GoogleTest sources that
    `commands` (compile_commands.json's entries) compile with the same flags under the same
    .clang-tidy, which make one unit: (their sources, (the folder of their compile command, its
    arguments with SOURCE in place of the file and no object file, the .clang-tidy))."""
    flags = {}
    for entry in commands:
        arguments = entry.get("arguments") or shlex.split(entry["command"])
        path = os.path.relpath(os.path.join(entry["directory"], entry["file"]), root)
        if "-o" in arguments:  # each its own object file
            at = arguments.index("-o")
            arguments = arguments[:at] + arguments[at + 2:]
        flags[path] = (entry["directory"], tuple("SOURCE" if argument == entry["file"] else argument
                                                 for argument in arguments))
    grouped, found = {}, []
    for path in files:
        if path in flags and ("<", "gtest/gtest.h") in INCLUDE.findall(read(path)):
            key = (*flags[path], config_of(path, root))
            if key not in grouped:
                grouped[key] = []
                found.append((grouped[key], key))
            grouped[key].append(path)
        else:
            found.append(([path], None))
    return [(paths, key if len(paths) > 1 else None) for paths, key in found]


def write_units(found, build, root=ROOT):
    """Writes each unit of several sources as BUILD/lint/unit-N.cpp, which includes them, with
    its compile command in BUILD/lint/compile_commands.json; the lines that --units prints."""
    folder = os.path.join(build, "lint")
    os.makedirs(folder, exist_ok=True)
    lines, commands = [], []
    for paths, key in found:
        if key is None:
            lines += paths
            continue
        unit = os.path.join(folder, f"unit-{len(commands) + 1}.cpp")
        with open(unit, "w", encoding="utf-8") as f:
            f.write("".join(f'#include "{os.path.join(root, path)}"\n' for path in paths))
        directory, arguments, config = key
        commands.append({"directory": directory, "file": unit,
                         "arguments": [unit if argument == "SOURCE" else argument for argument in arguments]})
        lines.append("\t".join([unit, config, *paths]))
    with open(os.path.join(folder, "compile_commands.json"), "w", encoding="utf-8") as f:
        json.dump(commands, f, indent=1)
    return lines


def main(argv):
    if len(argv) not in (1, 3) or argv[0] not in ("native", "windows") or argv[1:2] not in ([], ["--units"]):
        print(__doc__.strip().split("\n\n")[-1], file=sys.stderr)
        return 2

    def read(path):
        with open(os.path.join(ROOT, path), encoding="utf-8") as f:
            return f.read()

    files = for_platform(argv[0], tree_files(), read)
    if len(argv) == 3:
        with open(os.path.join(argv[2], "compile_commands.json"), encoding="utf-8") as f:
            files = write_units(units(files, json.load(f), read), os.path.abspath(argv[2]))
    print("\n".join(files))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
