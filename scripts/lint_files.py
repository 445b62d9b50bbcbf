#!/usr/bin/env python3
"""The C++ files that lint.sh lints for one platform: every .cpp and .h of the tree that git
tracks or would track (a new file before it is added), the tests' and the benchmark's too, but for
the other platform's. A Windows file includes <windows.h>, itself or through a header of the tree;
a POSIX file is named -posix. Prints them, one a line, sorted.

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


def windows_files(files, read):
    """The files of `files` that include <windows.h>, themselves or through others of `files`
    (found by name, as the quoted includes name them); read(path) gives a file's text."""
    includes = {path: INCLUDE.findall(read(path)) for path in files}
    by_name = {}
    for path in files:
        by_name.setdefault(os.path.basename(path), set()).add(path)
    windows = {path for path, found in includes.items() if ("<", "windows.h") in found}
    while True:
        more = {path for path, found in includes.items() if path not in windows and
                any(quote == '"' and by_name.get(os.path.basename(name), set()) & windows for quote, name in found)}
        if not more:
            return windows
        windows |= more


def for_platform(platform, files, read):
    if platform == "windows":
        return [path for path in files if not re.search(r"-posix(_test)?\.(cpp|h)$", path)]
    windows = windows_files(files, read)
    return [path for path in files if path not in windows]


def main(argv):
    if len(argv) != 1 or argv[0] not in ("native", "windows"):
        print(__doc__.strip().split("\n\n")[1], file=sys.stderr)
        return 2

    def read(path):
        with open(os.path.join(ROOT, path), encoding="utf-8") as f:
            return f.read()

    print("\n".join(for_platform(argv[0], tree_files(), read)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
