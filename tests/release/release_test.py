#!/usr/bin/env python3
"""Checks on the capsremap.exe that ships.

  release_test.py --exe EXE --source DIR --build DIR --version V [unittest names...]

Header: ASLR (DYNAMIC_BASE, HIGH_ENTROPY_VA), DEP (NX_COMPAT), no link timestamp; imports
only from Windows system DLLs, and not shell32 (looked up at run time); stack protection
linked in; the manifest and the version resource; under 512 KiB. Package: cpack gives
capsremap-VERSION-win64.zip with the exe and the README. Reproducible: two builds from clean,
from copies of the sources in two other folders, give the same bytes.
"""
import argparse
import filecmp
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import unittest_run  # noqa: E402

ARGS = None
OBJDUMP = "x86_64-w64-mingw32-objdump"
SYSTEM_DLLS = {"kernel32.dll", "advapi32.dll", "msvcrt.dll", "ntdll.dll", "user32.dll", "ucrtbase.dll"}
WINDOWS_10_AND_11 = b"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"


def utf16(text):
    return text.encode("utf-16-le")


class Exe(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(ARGS.exe, "rb") as f:
            cls.data = f.read()
        cls.headers = subprocess.run([OBJDUMP, "-p", ARGS.exe], check=True, capture_output=True, text=True).stdout

    def test_aslr_and_dep_are_on(self):
        flags = self.headers.split("DllCharacteristics", 1)[1].split("SizeOfStackReserve", 1)[0]
        for flag in ("DYNAMIC_BASE", "HIGH_ENTROPY_VA", "NX_COMPAT"):
            self.assertIn(flag, flags)

    def test_no_link_timestamp(self):
        self.assertRegex(self.headers, r"Time/Date\s+Thu Jan  1 00:00:00 1970")

    def test_imports_only_system_dlls_and_not_shell32(self):
        dlls = {name.lower() for name in re.findall(r"DLL Name: (\S+)", self.headers)}
        self.assertTrue(dlls, "no import table found")
        self.assertLessEqual(dlls, SYSTEM_DLLS)
        self.assertNotIn("shell32.dll", dlls)
        # The run-time lookup itself is there.
        self.assertIn(utf16("shell32.dll"), self.data)
        self.assertIn(b"IsUserAnAdmin", self.data)

    def test_stack_protection_is_linked_in(self):
        # The exe's own guard and handler (stack-guard-win32.cpp; stack_guard_test.py runs them)...
        self.assertIn(b"stack smashing detected", self.data)
        # ...filled from RtlGenRandom, not by libssp through the CryptoAPI, which would load three
        # crypto DLLs into every run.
        self.assertIn(b"SystemFunction036", self.data)
        self.assertNotIn(b"CryptGenRandom", self.data)
        # ...and every source of the exe compiled with the stack protector.
        with open(os.path.join(ARGS.build, "compile_commands.json")) as f:
            commands = {entry["file"]: entry["command"] for entry in json.load(f)}
        src = os.path.join(os.path.abspath(ARGS.source), "src") + os.sep
        sources = [name for name in commands if name.startswith(src)]
        self.assertTrue(sources, "no source of the exe in compile_commands.json")
        for name in sources:
            self.assertIn("-fstack-protector-strong", commands[name], name)

    def test_manifest(self):
        for text in (b'level="asInvoker"', b'uiAccess="false"', WINDOWS_10_AND_11, b">UTF-8</activeCodePage>",
                     f'version="{ARGS.version}.0"'.encode()):
            self.assertIn(text, self.data)

    def test_version_resource(self):
        for key, value in (("ProductName", "capsremap"), ("FileVersion", ARGS.version),
                           ("OriginalFilename", "capsremap.exe"), ("FileDescription", "Caps Lock")):
            self.assertRegex(self.data, re.escape(utf16(key)) + b"(\0\0)+" + re.escape(utf16(value)))

    def test_small(self):
        self.assertLess(len(self.data), 512 * 1024)


class Package(unittest.TestCase):
    def test_cpack_makes_the_zip(self):
        with tempfile.TemporaryDirectory() as out:
            subprocess.run(["cpack", "--config", os.path.join(ARGS.build, "CPackConfig.cmake"), "-B", out],
                           check=True, capture_output=True)
            path = os.path.join(out, f"capsremap-{ARGS.version}-win64.zip")
            with zipfile.ZipFile(path) as archive:
                self.assertEqual(sorted(archive.namelist()), ["README.md", "capsremap.exe"])
                with open(ARGS.exe, "rb") as exe:
                    self.assertEqual(archive.read("capsremap.exe"), exe.read())


class Reproducible(unittest.TestCase):
    def test_two_clean_builds_are_identical(self):
        with tempfile.TemporaryDirectory() as work:
            exes = []
            for copy in ("one", "second copy"):  # another path length, and a space
                source = os.path.join(work, copy, "capsremap")
                for part in ("CMakeLists.txt", "CMakePresets.json", "README.md", "cmake", "src"):
                    origin = os.path.join(ARGS.source, part)
                    target = os.path.join(source, part)
                    if os.path.isdir(origin):
                        shutil.copytree(origin, target)
                    else:
                        os.makedirs(source, exist_ok=True)
                        shutil.copy(origin, target)
                for step in (["cmake", "--preset", "windows", "-DCAPSREMAP_TESTS=OFF"],
                             ["cmake", "--build", "--preset", "windows", "--target", "capsremap"]):
                    subprocess.run(step, cwd=source, check=True, capture_output=True)
                exes.append(os.path.join(source, "build", "windows", "capsremap.exe"))
            self.assertTrue(filecmp.cmp(*exes, shallow=False), "the two builds differ")


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    for option in ("--exe", "--source", "--build", "--version"):
        parser.add_argument(option, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest_run.run(rest)


if __name__ == "__main__":
    main()
