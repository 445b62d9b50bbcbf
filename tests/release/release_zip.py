#!/usr/bin/env python3
"""Makes the release zip of this build as the release workflow makes it, unsigned, and takes its
capsremap.exe out, for the tests that run the scenarios against the exe a release ships:

  release_zip.py --programs BUILD/tests/programs.json FOLDER

scripts/release.py makes the release files in FOLDER/dist from the build's capsremap.exe (no
signing key is passed on, so the release is unsigned), and the zip's capsremap.exe is unpacked
to FOLDER/capsremap.exe. That it is the build's, byte for byte, is release_test's to show.
"""
import argparse
import os
import shutil
import sys
import zipfile

from support import programs as programs_module
from support.processes import checked


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--programs", required=True)
    parser.add_argument("folder")
    args = parser.parse_args()
    programs = programs_module.load(args.programs)
    shutil.rmtree(args.folder, ignore_errors=True)
    dist = os.path.join(args.folder, "dist")
    env = {name: value for name, value in os.environ.items() if not name.startswith("CAPSREMAP_SIGN_")}
    checked([sys.executable, os.path.join(programs.source, "scripts", "release.py"), "--exe", programs.capsremap,
             "--repo", "example/capsremap", "--out", dist], env=env)
    with zipfile.ZipFile(os.path.join(dist, f"capsremap-{programs.version}-win64.zip")) as archive:
        print(f"the release zip's exe: {archive.extract('capsremap.exe', args.folder)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
