#!/usr/bin/env python3
"""The exe that a release zip holds, taken out of it as people get it:

  release_zip.py --programs BUILD/tests/programs.json FOLDER
      makes the release files of this build in FOLDER/dist as the release workflow makes them,
      unsigned (scripts/release.py, with no signing key passed on), then takes the exe out
  release_zip.py --dist DIST FOLDER
      takes the exe out of the release files in DIST (release.yml's Windows check, on the sign
      job's files)

Either way FOLDER holds the one capsremap-X.Y.Z-win64.zip of the release files, unpacked: its
capsremap.exe, and the fleet kit in FOLDER/deploy. That the unsigned one is the build's, byte for
byte, is release_test's to show.
"""
import argparse
import glob
import os
import shutil
import sys
import zipfile

from support import programs as programs_module
from support.processes import checked


def unpack(dist, folder):
    """The one release zip in `dist`, unpacked into FOLDER; its exe."""
    zips = glob.glob(os.path.join(glob.escape(dist), "capsremap-*-win64.zip"))
    if len(zips) != 1:
        raise SystemExit(f"{dist} holds {len(zips)} release zips, not one: {zips}")
    with zipfile.ZipFile(zips[0]) as archive:
        archive.extractall(folder)
        exe = os.path.join(folder, "capsremap.exe")
    print(f"the release zip's exe: {exe}, from {os.path.basename(zips[0])}")
    return exe


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    source = parser.add_mutually_exclusive_group(required=True)
    source.add_argument("--programs", help="make the release files of this build first")
    source.add_argument("--dist", help="the release files, as the sign job uploads them")
    parser.add_argument("folder")
    args = parser.parse_args()
    dist = args.dist
    if args.programs:
        programs = programs_module.load(args.programs)
        shutil.rmtree(args.folder, ignore_errors=True)
        dist = os.path.join(args.folder, "dist")
        env = {name: value for name, value in os.environ.items() if not name.startswith("CAPSREMAP_SIGN_")}
        checked([sys.executable, os.path.join(programs.source, "scripts", "release.py"), "--exe", programs.capsremap,
                 "--repo", "example/capsremap", "--out", dist], env=env)
    unpack(dist, args.folder)
    return 0


if __name__ == "__main__":
    sys.exit(main())
