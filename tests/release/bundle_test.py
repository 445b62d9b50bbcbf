#!/usr/bin/env python3
"""The bundle of Windows programs that the scenarios run with on Windows (support.bundle), made
and checked here as the workflows do: the Debian job makes it from its build and hands on the
SHA-256 that `make` prints for $GITHUB_OUTPUT; a Windows job checks every file against it, and
runs the end-to-end and pseudo-console tests with the programs.json that the check writes and the
bundle's terminal emulator, the very files the tests here draw with, on PYTHONPATH.

Runs on: windows

It leaves BUILD/scenario-bundle checked, with its programs.json for this run's Wine prefix: the
e2e and pseudo_console ctests run with it, as the Windows jobs do.

  bundle_test.py --programs BUILD/tests/programs.json
"""
import importlib
import json
import os
import shutil
import subprocess
import sys
import tempfile

from support import bundle, runner
from support.processes import checked


def bundle_command(*args):
    """support.bundle as the workflows' steps run it."""
    return [sys.executable, "-m", "support.bundle", *args]


def output_lines(text):
    """name=value lines as GitHub reads $GITHUB_OUTPUT: {name: value}."""
    return dict(line.split("=", 1) for line in text.splitlines() if "=" in line)


class Made:
    """The bundle of this build, made and checked as the workflows do."""

    name = "windows"
    features = {}

    def __init__(self, programs):
        self.programs = programs
        self.folder = programs["bundle"]
        said = checked(bundle_command("make", os.path.join(programs.build, "tests", "programs.json"), self.folder))
        self.digest = output_lines(said)["sha256"]
        self.checked = checked(bundle_command("check", self.folder, self.digest, "--wine-prefix", programs.prefix))


class Bundle(runner.Case):
    def check(self, folder, digest):
        done = subprocess.run(bundle_command("check", folder, digest), capture_output=True, text=True, timeout=60)
        return done.returncode, done.stdout + done.stderr

    def test_the_checked_bundle_runs_the_build_s_programs_in_this_prefix(self):
        made = self.context
        with open(os.path.join(made.folder, bundle.PROGRAMS), encoding="utf-8") as f:
            fields = json.load(f)
        self.assertEqual((fields["target"], fields["prefix"]), ("wine", made.programs.prefix))
        built = {name: path for name, path in made.programs.fields().items()
                 if isinstance(path, str) and path.endswith((".exe", ".dll"))}
        self.assertIn("capsremap", built)
        self.assertIn("reg_value", built)
        for name, path in built.items():
            with self.subTest(name):
                self.assertEqual(os.path.dirname(fields[name]), made.folder)
                with open(path, "rb") as original, open(fields[name], "rb") as copy:
                    self.assertEqual(copy.read(), original.read(), f"{fields[name]} is not {path}")

    def test_the_terminal_emulator_is_the_very_one_the_tests_here_draw_with(self):
        made = self.context
        for name in bundle.PACKAGES:
            with self.subTest(name):
                here = os.path.dirname(importlib.import_module(name).__file__)
                copied = os.path.join(made.folder, bundle.PYTHON, name)
                sources = sorted(file for file in os.listdir(here) if file.endswith(".py"))
                self.assertTrue(sources)
                self.assertEqual(sorted(os.listdir(copied)), sources)
                for file in sources:
                    with open(os.path.join(here, file), "rb") as original, open(os.path.join(copied, file), "rb") as copy:
                        self.assertEqual(copy.read(), original.read(), file)
        with open(os.path.join(made.folder, bundle.SUMS), encoding="utf-8") as f:
            self.assertIn(f"  {bundle.PYTHON}/pyte/screens.py\n", f.read(), "the packages' files, each by its SHA-256")

    def test_a_bundle_that_is_not_the_one_made_is_refused(self):
        made = self.context

        def flip(folder, name):
            with open(os.path.join(folder, name), "r+b") as f:
                first = f.read(1)
                f.seek(0)
                f.write(bytes([first[0] ^ 1]))

        def refit(folder):
            # A helper changed, and SHA256SUMS written again to fit it: only the digest the job
            # gave tells.
            flip(folder, "reg_value.exe")
            with open(os.path.join(folder, bundle.SUMS), encoding="utf-8") as f:
                lines = f.read().splitlines()
            with open(os.path.join(folder, bundle.SUMS), "w", encoding="utf-8", newline="\n") as f:
                for line in lines:
                    name = line.split("  ", 1)[1]
                    f.write(f"{bundle.sha256_of(os.path.join(folder, name))}  {name}\n")

        def add(folder):
            shutil.copyfile(os.path.join(folder, "reg_value.exe"), os.path.join(folder, "planted.dll"))

        def cache(folder):
            # A compiled module beside the source, which Python would run in its place.
            os.makedirs(os.path.join(folder, bundle.PYTHON, "pyte", "__pycache__"))
            with open(os.path.join(folder, bundle.PYTHON, "pyte", "__pycache__", "screens.cpython-313.pyc"), "wb") as f:
                f.write(b"planted")

        cases = (
            ("a helper one bit off", lambda folder: flip(folder, "reg_value.exe"), made.digest,
             "reg_value.exe: SHA-256 "),
            ("capsremap.exe one bit off", lambda folder: flip(folder, "capsremap.exe"), made.digest,
             "capsremap.exe: SHA-256 "),
            ("a file more", add, made.digest, f"planted.dll: not in {bundle.SUMS}"),
            ("the terminal emulator's source one bit off", lambda folder: flip(folder, "python/pyte/screens.py"),
             made.digest, "python/pyte/screens.py: SHA-256 "),
            ("a compiled module in the packages", cache, made.digest,
             f"python/pyte/__pycache__/screens.cpython-313.pyc: not in {bundle.SUMS}"),
            ("a file missing", lambda folder: os.remove(os.path.join(folder, "without_admin.exe")), made.digest,
             "without_admin.exe: missing"),
            ("another program list", lambda folder: flip(folder, bundle.CONTENTS), made.digest,
             f"{bundle.CONTENTS}: SHA-256 "),
            ("SHA256SUMS rewritten to fit", refit, made.digest, f"\n  {bundle.SUMS} has SHA-256 "),
            ("no SHA256SUMS", lambda folder: os.remove(os.path.join(folder, bundle.SUMS)), made.digest,
             f"no {bundle.SUMS} in "),
            # The job output as sha256sum would give it, with the file's name after the digest.
            ("the digest with a file name", None, f"{made.digest}  {bundle.SUMS}", "is not a SHA-256"),
            ("no digest: the job output never came", None, "", "'' is not a SHA-256"),
        )
        for case, change, digest, said in cases:
            with self.subTest(case), tempfile.TemporaryDirectory() as scratch:
                folder = shutil.copytree(made.folder, os.path.join(scratch, "bundle"))
                os.remove(os.path.join(folder, bundle.PROGRAMS))
                if change:
                    change(folder)
                status, out = self.check(folder, digest)
                self.assertEqual(status, 1, out)
                self.assertIn(said, out)
                self.assertFalse(os.path.exists(os.path.join(folder, bundle.PROGRAMS)), "the tests' programs of a "
                                 "refused bundle")


if __name__ == "__main__":
    runner.main(context=Made)
