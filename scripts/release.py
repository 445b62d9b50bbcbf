#!/usr/bin/env python3
"""The files of a release, from the windows preset's capsremap.exe.

  release.py --exe build/windows/capsremap.exe --repo OWNER/NAME --out DIR [--buildinfo FILE]
  release.py --write-buildinfo FILE
  release.py --check-tag TAG
  release.py --version

The second form only records this machine's toolchain, where the exe is built, for a first form
that runs elsewhere (the release workflow signs in a job of its own). The third says whether a tag
names the version of CMakeLists.txt (vX.Y.Z), as the release workflow asks before it builds; the
fourth prints that version.

Signs the exe when scripts/sign.sh finds a key configured (see there), or takes it as it is when
it already carries a signature (signed outside the workflow), and writes into DIR:
  capsremap-X.Y.Z-win64.zip   capsremap.exe (signed when a key is configured), the docs that the
                              READMEs link to (DOCS below), BUILDINFO
  BUILDINFO                   "built-at TIME" (UTC, when the toolchain was recorded: Debian's
                              snapshot archive of that time has these versions), then "PACKAGE
                              VERSION" for each Debian package whose version shapes the exe's
                              bytes, as dpkg reports them: a rebuild must use the same versions
                              to give the same bytes
  capsremap.exe               the exe in the zip
  capsremap-unsigned.exe      when signed: the reproducible build that was signed
  capsremap.exe.p7s           when signed: the exe's Authenticode signature (DER PKCS#7)
  SHA256SUMS                  the SHA-256 of each file above, in sha256sum's format
  the winget and Scoop manifests (scripts/manifests.py), and release-notes.md
The zip's entries carry the time of SOURCE_DATE_EPOCH (the release commit's), so the same
files give the same zip.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

import manifests

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SIGN = os.path.join(ROOT, "scripts", "sign.sh")
NOT_CONFIGURED = 3  # sign.sh: no key
# The toolchain whose versions shape capsremap.exe's bytes; scripts/verify-release.sh compares
# them with its own before it rebuilds.
# The docs that travel with the exe: the READMEs and every file they link to, so that the links
# work in the unpacked zip too (tests/docs.py checks that they do).
DOCS = ("README.md", "README.ja.md", "LICENSE", "SECURITY.md", "CONTRIBUTING.md", "docs/deploy.md", "docs/verify.md",
        "docs/releasing.md")
TOOLCHAIN = ("g++-mingw-w64-x86-64-posix", "gcc-mingw-w64-x86-64-posix-runtime", "binutils-mingw-w64-x86-64",
             "mingw-w64-x86-64-dev", "cmake", "ninja-build")


def project_version(root=ROOT):
    """The version that CMakeLists.txt of the sources at `root` gives the project."""
    with open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8") as f:
        match = re.search(r"project\(capsremap VERSION (\d+\.\d+\.\d+)", f.read())
    return match.group(1)


def sign(exe, out):
    """The signed copy of `exe` at `out`, or None when no key is configured; any other status of
    sign.sh fails the release, with what sign.sh said."""
    done = subprocess.run([SIGN, exe, out], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if done.returncode == 0:
        return out
    if done.returncode == NOT_CONFIGURED:
        print("No signing key is configured (scripts/sign.sh): this release is unsigned, and its notes say so.")
        return None
    sys.stderr.write(done.stderr)
    sys.exit(f"signing failed with status {done.returncode}: no release files were made")


def has_signature(exe):
    with tempfile.TemporaryDirectory() as folder:
        return subprocess.run(["osslsigncode", "extract-signature", "-in", exe, "-out", os.path.join(folder, "p7s")],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def write_buildinfo(path):
    lines = [time.strftime("built-at %Y-%m-%dT%H:%M:%SZ\n", time.gmtime())]
    for package in TOOLCHAIN:
        done = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", package], capture_output=True, text=True)
        if done.returncode != 0 or not done.stdout:
            sys.exit(f"dpkg does not know {package}: the build's toolchain cannot be recorded")
        lines.append(f"{package} {done.stdout}\n")
    with open(path, "w", newline="\n") as f:
        f.writelines(lines)


def write_zip(path, files):
    """A zip of `files` ({name in the zip: path}), the same bytes for the same files."""
    seconds = int(os.environ.get("SOURCE_DATE_EPOCH", "315532800"))  # default: 1980-01-01, zip's first day
    stamp = time.gmtime(max(seconds, 315532800))[:6]
    with zipfile.ZipFile(path, "w") as archive:
        for name, source in files.items():
            info = zipfile.ZipInfo(name, date_time=stamp)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            with open(source, "rb") as f:
                archive.writestr(info, f.read(), compresslevel=9)


def write_sums(out, names):
    lines = [f"{manifests.sha256_of(os.path.join(out, name))}  {name}\n" for name in sorted(names)]
    with open(os.path.join(out, "SHA256SUMS"), "w", newline="\n") as f:
        f.writelines(lines)


def notes(signed, version, repo):
    if signed:
        how = ("`capsremap.exe` is signed with Authenticode. `capsremap-unsigned.exe` is the build before signing: "
               "`osslsigncode remove-signature` on the signed exe gives it back byte for byte.")
    else:
        how = ("**`capsremap.exe` is not signed** in this release: Windows SmartScreen will say \"Windows protected "
               "your PC\" on first run (choose *More info*, then *Run anyway* after checking the file), and Smart App "
               "Control, where it is on, blocks it.")
    return (f"capsremap {version}\n\n{how}\n\n"
            f"Check a download against `SHA256SUMS`, its build provenance with `gh attestation verify FILE -R "
            f"{repo}`, or rebuild it from this tag with `scripts/verify-release.sh`: see the repository's "
            "`docs/verify.md`.\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--exe")
    parser.add_argument("--repo", help="the GitHub repository, OWNER/NAME")
    parser.add_argument("--out")
    parser.add_argument("--buildinfo", metavar="FILE", help="BUILDINFO from where the exe was built (default: here)")
    parser.add_argument("--write-buildinfo", metavar="FILE", help="only write this machine's BUILDINFO")
    parser.add_argument("--check-tag", metavar="TAG", help="only check that TAG is v and the project's version")
    parser.add_argument("--version", action="store_true", help="only print the project's version")
    args = parser.parse_args()
    if args.version:
        print(project_version())
        return
    if args.write_buildinfo:
        write_buildinfo(args.write_buildinfo)
        return
    if args.check_tag is not None:
        if args.check_tag != f"v{project_version()}":
            sys.exit(f"::error::tag {args.check_tag}, but CMakeLists.txt says {project_version()}")
        print(f"the tag {args.check_tag} names the project's version")
        return
    if not (args.exe and args.repo and args.out):
        parser.error("--exe, --repo and --out are needed")

    version = project_version()
    os.makedirs(args.out, exist_ok=True)
    exe = os.path.join(args.out, "capsremap.exe")
    unsigned = os.path.join(args.out, "capsremap-unsigned.exe")
    if has_signature(args.exe):
        # Signed elsewhere (a signing service, a token on another machine): the files are made
        # around that exe, and the build it was made from is the exe with its signature taken off.
        shutil.copyfile(args.exe, exe)
        subprocess.run(["osslsigncode", "remove-signature", "-in", exe, "-out", unsigned], check=True,
                       stdout=subprocess.DEVNULL)
        signed = exe
    else:
        shutil.copyfile(args.exe, unsigned)
        signed = sign(unsigned, exe)
    published = ["capsremap.exe"]
    if signed:
        signature = os.path.join(args.out, "capsremap.exe.p7s")
        subprocess.run(["osslsigncode", "extract-signature", "-in", exe, "-out", signature], check=True,
                       stdout=subprocess.DEVNULL)
        published += ["capsremap-unsigned.exe", "capsremap.exe.p7s"]
    else:
        os.replace(unsigned, exe)

    buildinfo = os.path.join(args.out, "BUILDINFO")
    if args.buildinfo:
        shutil.copyfile(args.buildinfo, buildinfo)
    else:
        write_buildinfo(buildinfo)
    published.append("BUILDINFO")

    zip_name = f"capsremap-{version}-win64.zip"
    zip_path = os.path.join(args.out, zip_name)
    write_zip(zip_path, {"capsremap.exe": exe, **{name: os.path.join(ROOT, name) for name in DOCS},
                         "BUILDINFO": buildinfo})
    published.append(zip_name)
    write_sums(args.out, published)
    manifests.write(zip_path, args.repo, args.out)
    with open(os.path.join(args.out, "release-notes.md"), "w", newline="\n") as f:
        f.write(notes(bool(signed), version, args.repo))
    print(f"{zip_name}: {'signed' if signed else 'unsigned'}")


if __name__ == "__main__":
    main()
