#!/usr/bin/env python3
"""The signed exe, as a release's zip holds it, in end-to-end scenarios in the test run's prefix.

Runs on: windows
Needs: wine, machine-key

Under Wine.

scripts/release.py signs this build's capsremap.exe with a code-signing certificate from a CA
made for this run and zips it, as the release workflow does; the exe taken out of the zip then
enables, resets and is refused as the unsigned one is. That the release signs the build of its
tag, and that this build's exe is that build, is signed_release's to show: this file holds the
prefix's key for the few seconds its scenarios take, that one for none of its minute.

  signed_exe_test.py --programs BUILD/tests/programs.json
"""
import contextlib
import os
import shutil
import sys
import tempfile
import zipfile

from support import runner, scenarios, source
from support.processes import checked
from support.targets import registry_target
from throwaway_ca import make_ca, verify


class SignedExe:
    """This build's exe, released signed into a scratch folder, and taken out of the zip."""

    name = "here"

    def __init__(self, programs):
        self.programs = programs
        self.scratch = tempfile.mkdtemp(prefix="capsremap-signed-")
        with contextlib.ExitStack() as undo:
            undo.callback(self.close)
            self.ca, p12, password = make_ca(self.scratch, "capsremap")
            out = os.path.join(self.scratch, "release")
            env = dict(os.environ, CAPSREMAP_SIGN_PKCS12=p12, CAPSREMAP_SIGN_PASSWORD_FILE=password,
                       CAPSREMAP_SIGN_CAFILE=self.ca)
            checked([sys.executable, os.path.join(programs.source, "scripts", "release.py"), "--exe", programs.capsremap,
                 "--repo", "example/capsremap", "--out", out], env=env)
            with zipfile.ZipFile(os.path.join(out, f"capsremap-{source.project_version(programs.source)}-win64.zip")) as z:
                self.exe = z.extract("capsremap.exe", os.path.join(self.scratch, "unzipped"))
            undo.pop_all()  # made: close() comes at the end of the run

    def close(self):
        shutil.rmtree(self.scratch, ignore_errors=True)


class SignedExeUnderWine(runner.Case):
    def test_enable_reset_and_a_refusal(self):
        status, said = verify(self.context.exe, self.context.ca)
        self.assertEqual(status, 0, f"the zip's exe is not signed: {said}")
        target = registry_target(self.context.programs.with_capsremap(self.context.exe),
                                 "keyboard-layout.release.backup.json")
        try:
            for name in ("enable creates the value", "reset deletes the value", "enable refused"):
                with self.subTest(name):
                    scenarios.check(self, target, scenarios.BY_NAME[name])
        finally:
            target.close()


if __name__ == "__main__":
    runner.main(context=SignedExe)
