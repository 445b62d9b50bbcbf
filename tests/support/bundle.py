"""The Windows programs of a build that the scenarios run, in one folder that another machine can
take: capsremap.exe and the tests' helpers, the bytes that ran the scenarios under Wine, and in
its folder python/ the pure-Python packages the tests draw the pseudo console's screen with
(PACKAGES: Debian's own, the very files the Debian job ran), with the SHA-256 of each file in
SHA256SUMS. The Debian job makes it and hands the SHA-256 of SHA256SUMS to the Windows jobs, which
check every file against it before anything runs, and put python/ on PYTHONPATH: nothing is fetched
on a Windows runner. The windows preset does the same under Wine.

  python3 -m support.bundle make BUILD/tests/programs.json FOLDER
      copies the programs into FOLDER (made anew) and prints "sha256=DIGEST", the SHA-256 of its
      SHA256SUMS, as a line for $GITHUB_OUTPUT
  python3 -m support.bundle check FOLDER DIGEST [--wine-prefix PREFIX]
      exit status 0 when SHA256SUMS has the SHA-256 DIGEST and FOLDER holds exactly the files it
      lists, each with its SHA-256; then writes FOLDER/programs.json for the tests, with the
      programs where they are now, to run on this Windows or under Wine in PREFIX. 1 when a file
      is not as it was made, 2 for a usage error.

(with tests/ on PYTHONPATH)
"""
import argparse
import hashlib
import importlib
import json
import os
import re
import shutil
import sys

from support import programs as programs_module
from support.source import ROOT

SUMS = "SHA256SUMS"
CONTENTS = "bundle.json"  # which program each file is, and the version: listed in SUMS like the programs
PROGRAMS = "programs.json"  # written by check, for this machine
PYTHON = "python"  # the folder of the packages, for PYTHONPATH
# The terminal emulator that draws the pseudo console's screen (support.terminal), and what it
# imports: pure Python, taken as this Python imports them.
PACKAGES = ("pyte", "wcwidth")


def sha256_of(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def files_in(folder):
    """Every file below `folder` but SHA256SUMS and the tests' programs.json, as paths relative to
    it with /: a compiled module that Python would take for its source is one more file too."""
    found = []
    for at, _, files in os.walk(folder):
        found += [os.path.relpath(os.path.join(at, name), folder).replace(os.sep, "/") for name in files]
    return sorted(set(found) - {SUMS, PROGRAMS})


def copy_packages(folder):
    """The files of PACKAGES, from where this Python imports them, into folder/python."""
    for name in PACKAGES:
        package = os.path.dirname(importlib.import_module(name).__file__)
        shutil.copytree(package, os.path.join(folder, PYTHON, name), ignore=shutil.ignore_patterns("__pycache__"))


def make(programs_file, folder):
    """Copies the build's Windows programs and the packages into `folder`; the SHA-256 of its
    SHA256SUMS."""
    built = programs_module.load(programs_file)
    files = {name: path for name, path in built.fields().items()
             if isinstance(path, str) and path.endswith((".exe", ".dll")) and os.path.isfile(path)}
    if "capsremap" not in files:
        raise ValueError(f"{programs_file} names no capsremap.exe")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    contents = {"version": built.version, "programs": {}}
    for name, path in sorted(files.items()):
        copy = os.path.basename(path)
        shutil.copyfile(path, os.path.join(folder, copy))
        contents["programs"][name] = copy
    with open(os.path.join(folder, CONTENTS), "w", encoding="utf-8") as f:
        json.dump(contents, f, indent=2, sort_keys=True)
    copy_packages(folder)
    with open(os.path.join(folder, SUMS), "w", encoding="utf-8", newline="\n") as f:
        f.writelines(f"{sha256_of(os.path.join(folder, name))}  {name}\n" for name in files_in(folder))
    return sha256_of(os.path.join(folder, SUMS))


def faults(folder, digest):
    """What differs in `folder` from the bundle whose SHA256SUMS has the SHA-256 `digest`."""
    if not re.fullmatch(r"[0-9a-f]{64}", digest):
        return [f"{digest!r} is not a SHA-256 (64 hex digits in lower case): did the Debian job give its digest?"]
    sums = os.path.join(folder, SUMS)
    if not os.path.isfile(sums):
        return [f"no {SUMS} in {folder}"]
    if sha256_of(sums) != digest:
        return [f"{SUMS} has SHA-256 {sha256_of(sums)}, not {digest}"]
    found = []
    listed = {}
    with open(sums, encoding="utf-8") as f:
        for line in f:
            expected, _, name = line.rstrip("\n").partition("  ")
            listed[name] = expected
    here = set(files_in(folder))
    found += [f"{name}: not in {SUMS}" for name in sorted(here - set(listed))]
    found += [f"{name}: missing" for name in sorted(set(listed) - here)]
    found += [f"{name}: SHA-256 {sha256_of(os.path.join(folder, name))}, not {expected}"
              for name, expected in sorted(listed.items()) if name in here and sha256_of(os.path.join(folder, name)) != expected]
    return found


def programs_json(folder, wine_prefix=None):
    """The programs file of the checked bundle in `folder`, for this machine."""
    folder = os.path.abspath(folder)
    with open(os.path.join(folder, CONTENTS), encoding="utf-8") as f:
        contents = json.load(f)
    fields = {"target": "wine" if wine_prefix else "windows", "source": ROOT, "build": folder,
              "version": contents["version"],
              **{name: os.path.join(folder, copy) for name, copy in contents["programs"].items()}}
    if wine_prefix:
        fields["prefix"] = os.path.abspath(wine_prefix)
    path = os.path.join(folder, PROGRAMS)
    with open(path, "w", encoding="utf-8") as f:
        json.dump(fields, f, indent=2, sort_keys=True)
    return path


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m support.bundle", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    made = commands.add_parser("make")
    made.add_argument("programs")
    made.add_argument("folder")
    checked = commands.add_parser("check")
    checked.add_argument("folder")
    checked.add_argument("digest")
    checked.add_argument("--wine-prefix")
    args = parser.parse_args(argv)
    if args.command == "make":
        print(f"sha256={make(args.programs, args.folder)}")
        return 0
    found = faults(args.folder, args.digest)
    if found:
        print(f"{args.folder} is not the bundle whose {SUMS} has SHA-256 {args.digest}:", file=sys.stderr)
        for fault in found:
            print(f"  {fault}", file=sys.stderr)
        return 1
    print(f"{args.folder}: every file as it was made ({SUMS} {args.digest}); the tests' programs: "
          f"{programs_json(args.folder, args.wine_prefix)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
