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

  lint_files.py native|windows
"""
import os
import re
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


def main(argv):
    if len(argv) != 1 or argv[0] not in ("native", "windows"):
        print(__doc__.strip().split("\n\n")[-1], file=sys.stderr)
        return 2

    def read(path):
        with open(os.path.join(ROOT, path), encoding="utf-8") as f:
            return f.read()

    print("\n".join(for_platform(argv[0], tree_files(), read)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
