#!/usr/bin/env python3
"""The files of a release, from the windows preset's capsremap.exe.

  release.py --exe build/windows/capsremap.exe --repo OWNER/NAME --out DIR [--buildinfo FILE] [--kit DIR]
  release.py --write-buildinfo FILE
  release.py --check-tag TAG
  release.py --version
  release.py --unpack-release ZIP DIR
  release.py --write-zip ZIP --exe EXE --buildinfo FILE --docs ROOT [--kit DIR]
  release.py --check-listed ZIP SHA256SUMS
  release.py --check-published VIEW TITLE NOTES
  release.py --check-kit DIR ROOT
  release.py --check-dist DIR DIGEST
  release.py --digest DIR
  release.py --sums DIR
  release.py --signer FILE

The second form only records this machine's toolchain, where the exe is built, for a first form
that runs elsewhere (the release workflow signs in a job of its own). The third says whether a tag
names the version of CMakeLists.txt (vX.Y.Z), as the release workflow asks before it builds; the
fourth prints that version. The other forms serve the checks of a release made elsewhere:
--unpack-release takes capsremap.exe and BUILDINFO out of a release zip into DIR (as released.exe
and BUILDINFO), once the zip holds exactly a release's entries and BUILDINFO has its documented
form (status 1 when the entries are other: "MISMATCH: ..."; 2 when it cannot tell, or for a bad
BUILDINFO: "cannot check: ...", the line named); --write-zip writes the zip as a release makes
it from those files and the docs of the sources at ROOT (scripts/verify-release.sh compares it
with the release's, whole); --check-listed says whether ZIP is the file that a release's SHA256SUMS lists under its name (status 1
and "MISMATCH: ..." when its SHA-256 is another; 2 when SHA256SUMS names no such file);
--check-published says whether the release that gh release view's JSON in VIEW describes is the
one scripts/publish.sh makes with TITLE and NOTES (status 1, with each difference, when not);
--check-kit says whether the fleet kit's files in DIR (as --unpack-release writes them) are those
of the sources at ROOT, each PowerShell file with its signature taken off, if it has one (status 1
and "MISMATCH: ..." when one differs); --check-dist says whether DIR holds exactly the release files that
its SHA256SUMS lists, with their digests, and that SHA256SUMS has the SHA-256 DIGEST (what the
sign job gave), and its release-notes.md, the release's text, where there is one, the SHA-256
NOTES_DIGEST (DIR DIGEST [NOTES_DIGEST]); --digest prints "sha256=" and that SHA-256, and
"notes-sha256=" and the notes', lines for $GITHUB_OUTPUT; --sums first writes DIR/SHA256SUMS of
every file in DIR (the build job's); --signer prints who signed FILE (an exe or a script): the
certificate's subject and its SHA-1 thumbprint, as Windows shows it.

Signs the exe and the fleet kit's PowerShell files when scripts/sign.sh finds a key configured
(see there), or takes them as they are when they already carry a signature (signed outside the
workflow: the exe given, and the kit's files in --kit DIR) that verifies against
CAPSREMAP_SIGN_CAFILE, as sign.sh's own does, each the repository's file but for its signature;
with --sha256, the build (the exe, or a signed one with its signature taken off) must have that
SHA-256, before anything is signed or written. Then it writes into DIR:
  capsremap-X.Y.Z-win64.zip   capsremap.exe (signed when a key is configured), the docs that the
                              READMEs link to (DOCS below), the fleet kit in deploy/ (its files
                              and capsremap.exe, its PowerShell files signed with the exe),
                              BUILDINFO
  BUILDINFO                   "built-at TIME" (UTC, when the toolchain was recorded: Debian's
                              snapshot archive of that time has these versions), then "PACKAGE
                              VERSION" for each Debian package whose version shapes the exe's
                              bytes, as dpkg reports them: a rebuild must use the same versions
                              to give the same bytes
  capsremap.exe               the exe in the zip
  capsremap-unsigned.exe      when signed: the reproducible build that was signed
  capsremap.exe.p7s           when signed: the exe's Authenticode signature (DER PKCS#7)
  the winget and Scoop manifests (scripts/manifests.py)
  SHA256SUMS                  the SHA-256 of each file above, in sha256sum's format
  release-notes.md            the release's text
The zip's entries carry the time of SOURCE_DATE_EPOCH (the release commit's), so the same
files give the same zip.
"""
import argparse
import json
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
# The fleet kit: the files of this folder of the sources, and the exe beside them, in the zip's
# folder of the same name. Its PowerShell files carry the exe's signature where it has one.
KIT = "deploy"
SIGNED_KIT_FILES = ".ps1"
TOOLCHAIN = ("g++-mingw-w64-x86-64-posix", "gcc-mingw-w64-x86-64-posix-runtime", "binutils-mingw-w64-x86-64",
             "mingw-w64-x86-64-dev", "cmake", "ninja-build")


# BUILDINFO's lines: "built-at" and the UTC time, then a package of TOOLCHAIN and its version as
# Debian writes them (a name of lower-case letters, digits and + - .; [epoch:]upstream[-revision],
# the upstream part starting with a digit). scripts/verify-release.sh prints them in lines to
# paste as root: nothing else may get there.
BUILT_AT = re.compile(r"built-at \d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z")
PACKAGE_LINE = re.compile(r"([a-z0-9][a-z0-9+.-]+) ((?:[0-9]+:)?[0-9][A-Za-z0-9.+~-]*)")
SUMS = "SHA256SUMS"
NOTES = "release-notes.md"
# The author GitHub gives a release made with a workflow's GITHUB_TOKEN.
WORKFLOW_AUTHOR = "github-actions[bot]"


class BadRelease(Exception):
    """A release file that is not of the form a release makes, with what is wrong."""


def check_buildinfo(text):
    """Raises BadRelease, naming the first line that is not of BUILDINFO's form: "built-at TIME"
    first if at all, then "PACKAGE VERSION" lines, each of a TOOLCHAIN package, once."""
    seen = set()
    lines = text.split("\n")
    if lines[-1] != "":
        raise BadRelease(f"BUILDINFO line {len(lines)} has no line ending: {lines[-1]!r}")
    for number, line in enumerate(lines[:-1], 1):
        package = PACKAGE_LINE.fullmatch(line)
        if number == 1 and BUILT_AT.fullmatch(line):
            continue
        if not package or package.group(1) not in TOOLCHAIN:
            raise BadRelease(f"BUILDINFO line {number} is not \"PACKAGE VERSION\" of a package of the toolchain "
                             f"({', '.join(TOOLCHAIN)}): {line!r}")
        if package.group(1) in seen:
            raise BadRelease(f"BUILDINFO line {number} names {package.group(1)} again")
        seen.add(package.group(1))


def kit_files(root=ROOT):
    """The names of the fleet kit's files in the sources at `root`."""
    return sorted(os.listdir(os.path.join(root, KIT)))


def zip_entries(kit=None):
    """The entries of a release zip, in their order, the fleet kit's files named `kit` (by default
    the sources')."""
    kit = kit_files() if kit is None else kit
    return ["capsremap.exe", *DOCS, f"{KIT}/capsremap.exe", *(f"{KIT}/{name}" for name in kit), "BUILDINFO"]


# A kit file's name in a zip to be checked, before the tag's sources are there to say which.
KIT_NAME = re.compile(r"[A-Za-z0-9][A-Za-z0-9_-]*\.(?:cmd|ps1|txt)")


def unpack_release(zip_path, folder):
    """capsremap.exe and BUILDINFO of a release zip, as released.exe and BUILDINFO in `folder`.
    Raises BadRelease when its entries are not a release's (a mismatch), ValueError when it
    cannot be read as one, and BadRelease through check_buildinfo for a bad BUILDINFO."""
    try:
        with zipfile.ZipFile(zip_path) as archive:
            names = archive.namelist()
            if not {"capsremap.exe", "BUILDINFO"} <= set(names):
                raise ValueError("no capsremap.exe and BUILDINFO in the zip")
            folded = [name.casefold() for name in names]
            # The kit's files as the zip names them, in order, if each is of a kit file's form:
            # which they must be is the tag's to say (kit_faults), once its sources are there.
            kit = sorted(name[len(KIT) + 1:] for name in names
                         if name.startswith(f"{KIT}/") and KIT_NAME.fullmatch(name[len(KIT) + 1:]))
            if names != zip_entries(kit) or len(set(folded)) != len(folded):
                others = sorted(set(names) ^ set(zip_entries(kit))) or names
                raise BadRelease(f"its entries are not a release's: {', '.join(repr(name) for name in others)}")
            buildinfo = archive.read("BUILDINFO")
            exe = archive.read("capsremap.exe")
            kit = {name: archive.read(f"{KIT}/{name}") for name in kit}
    except (zipfile.BadZipFile, OSError) as error:
        raise ValueError(f"no capsremap.exe and BUILDINFO in the zip ({error})") from error
    try:
        text = buildinfo.decode("ascii")
    except UnicodeDecodeError:
        raise ValueError("its BUILDINFO is not ASCII text") from None
    check_buildinfo(text)
    with open(os.path.join(folder, "released.exe"), "wb") as f:
        f.write(exe)
    os.makedirs(os.path.join(folder, "kit"))
    for name, data in kit.items():
        with open(os.path.join(folder, "kit", name), "wb") as f:
            f.write(data)
    with open(os.path.join(folder, "BUILDINFO"), "w", newline="\n") as f:
        f.write(text)


def dist_faults(folder, digest, notes_digest=None):
    """What differs in `folder` from the release files whose SHA256SUMS has the SHA-256 `digest`,
    and whose release-notes.md, where the folder has one, the SHA-256 `notes_digest`: a file not
    listed, one listed and missing, one with another digest, notes without a digest to check them."""
    sums = os.path.join(folder, SUMS)
    for given in (digest, *([notes_digest] if notes_digest is not None else [])):
        if not re.fullmatch(r"[0-9a-f]{64}", given):
            return [f"{given!r} is not a SHA-256 (64 hex digits in lower case)"]
    notes = os.path.join(folder, NOTES)
    if os.path.exists(notes) and notes_digest is None:
        return [f"{NOTES}: no SHA-256 given to check it by, and the release's text is published from it"]
    if notes_digest is not None and not os.path.isfile(notes):
        return [f"{NOTES}: missing"]
    if notes_digest is not None and manifests.sha256_of(notes) != notes_digest:
        return [f"{NOTES}: SHA-256 {manifests.sha256_of(notes)}, not {notes_digest}"]
    if not os.path.isfile(sums):
        return [f"no {SUMS} in {folder}"]
    if manifests.sha256_of(sums) != digest:
        return [f"{SUMS} has SHA-256 {manifests.sha256_of(sums)}, not {digest}"]
    with open(sums, encoding="utf-8") as f:
        listed = {name: expected for expected, _, name in (line.rstrip("\n").partition("  ") for line in f)}
    here = set(os.listdir(folder)) - {SUMS, NOTES}
    return ([f"{name}: not in {SUMS}" for name in sorted(here - set(listed))] +
            [f"{name}: missing" for name in sorted(set(listed) - here)] +
            [f"{name}: SHA-256 {manifests.sha256_of(os.path.join(folder, name))}, not {expected}"
             for name, expected in sorted(listed.items())
             if name in here and manifests.sha256_of(os.path.join(folder, name)) != expected])


def kit_faults(folder, root):
    """Each file of the fleet kit in `folder` that is not the sources' at `root`: byte for byte, a
    PowerShell file with its signature off where it has one."""
    shipped_names, names = sorted(os.listdir(folder)), kit_files(root)
    faults = [f"{KIT}/{name}: not a file of the sources' kit" for name in sorted(set(shipped_names) - set(names))]
    faults += [f"{KIT}/{name}: missing" for name in sorted(set(names) - set(shipped_names))]
    with tempfile.TemporaryDirectory() as scratch:
        for name in sorted(set(names) & set(shipped_names)):
            shipped, source = os.path.join(folder, name), os.path.join(root, KIT, name)
            if name.endswith(SIGNED_KIT_FILES) and has_signature(shipped):
                shipped = without_signature(shipped, os.path.join(scratch, name))
            if not same_bytes(shipped, source):
                faults.append(f"{KIT}/{name} is not the file of the sources")
    return faults


def published_faults(view, title, notes_path):
    """What shows that the release that `view` describes (gh release view --json
    author,name,body,isDraft,isPrerelease) is not the one scripts/publish.sh makes, with the title
    `title` and the text of `notes_path`: another author, title or text, a draft or a pre-release.
    The text is compared with its line ends and its trailing white space aside. Each value it
    found is quoted with its escapes: whoever made the release chose them, and they go to a
    workflow's log."""
    with open(view, encoding="utf-8") as f:
        release = json.load(f)
    with open(notes_path, encoding="utf-8") as f:
        notes_text = f.read()
    author = (release.get("author") or {}).get("login")
    faults = []
    if author != WORKFLOW_AUTHOR:
        faults.append(f"its author is {ascii(author)}, not {WORKFLOW_AUTHOR}, who makes the release workflow's releases")
    if release.get("name") != title:
        faults.append(f"its title is {ascii(release.get('name'))}, not {ascii(title)}")
    if (release.get("body") or "").replace("\r\n", "\n").rstrip() != notes_text.replace("\r\n", "\n").rstrip():
        faults.append("its text is not this run's release notes")
    for flag, what in (("isDraft", "a draft"), ("isPrerelease", "a pre-release")):
        if release.get(flag) is not False:
            faults.append(f"it is {what}, or gh did not say it is not")
    return faults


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


def verifies(exe, cafile):
    """Whether `exe`'s signature verifies against the CA certificates in `cafile`, as sign.sh
    checks its own; what osslsigncode said."""
    done = subprocess.run(["osslsigncode", "verify", "-CAfile", cafile, "-in", exe], capture_output=True, text=True)
    return done.returncode == 0, done.stdout + done.stderr


def has_signature(exe):
    with tempfile.TemporaryDirectory() as folder:
        return subprocess.run(["osslsigncode", "extract-signature", "-in", exe, "-out", os.path.join(folder, "p7s")],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def without_signature(signed, out):
    """`signed` with its Authenticode signature taken off, at `out` (keeping its name's ending,
    by which osslsigncode tells a script from an exe)."""
    subprocess.run(["osslsigncode", "remove-signature", "-in", signed, "-out", out], check=True, stdout=subprocess.DEVNULL)
    return out


def same_bytes(one, other):
    with open(one, "rb") as a, open(other, "rb") as b:
        return a.read() == b.read()


def write_buildinfo(path):
    lines = [time.strftime("built-at %Y-%m-%dT%H:%M:%SZ\n", time.gmtime())]
    for package in TOOLCHAIN:
        done = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", package], capture_output=True, text=True)
        if done.returncode != 0 or not done.stdout:
            sys.exit(f"dpkg does not know {package}: the build's toolchain cannot be recorded")
        lines.append(f"{package} {done.stdout}\n")
    with open(path, "w", newline="\n") as f:
        f.writelines(lines)


def write_release_zip(path, exe, buildinfo, docs_root=ROOT, kit=None):
    """The release zip of `exe`, with the docs of the sources at `docs_root`, the fleet kit's files
    of the folder `kit` (by default those sources') beside a copy of the exe, and BUILDINFO."""
    kit = kit or os.path.join(docs_root, KIT)
    write_zip(path, {"capsremap.exe": exe, **{name: os.path.join(docs_root, name) for name in DOCS},
                     f"{KIT}/capsremap.exe": exe,
                     **{f"{KIT}/{name}": os.path.join(kit, name) for name in kit_files(docs_root)},
                     "BUILDINFO": buildinfo})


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


def signer_of(signed):
    """(subject, SHA-1 thumbprint in upper-case hex, as Windows writes it) of the certificate that
    signed `signed`: the one its signature's signer names by issuer and serial."""
    with tempfile.TemporaryDirectory() as folder:
        p7s = os.path.join(folder, "signature.p7s")
        subprocess.run(["osslsigncode", "extract-signature", "-in", signed, "-out", p7s], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        printed = subprocess.run(["openssl", "pkcs7", "-inform", "DER", "-in", p7s, "-print"], check=True,
                                 capture_output=True, text=True).stdout
        serial = int(re.search(r"signer_info:.*?serial: (?:0x)?([0-9A-Fa-f]+)", printed, re.S).group(1), 16)
        certs = subprocess.run(["openssl", "pkcs7", "-inform", "DER", "-in", p7s, "-print_certs"], check=True,
                               capture_output=True, text=True).stdout
        for pem in re.findall(r"-----BEGIN CERTIFICATE-----.*?-----END CERTIFICATE-----\n", certs, re.S):
            said = subprocess.run(["openssl", "x509", "-noout", "-serial", "-fingerprint", "-sha1", "-subject",
                                   "-nameopt", "RFC2253"], input=pem, check=True, capture_output=True, text=True).stdout
            fields = {name.lower(): value for name, value in (line.split("=", 1) for line in said.splitlines())}
            if int(fields["serial"], 16) == serial:
                return fields["subject"], fields["sha1 fingerprint"].replace(":", "").upper()
    raise ValueError(f"{signed}: no certificate of its signer in its signature")


def attestation_check(repo, version, name="FILE"):
    """The command that checks a release file's attestation: made by this repository's release
    workflow, for the tag vVERSION, on GitHub's own runners."""
    return (f"gh attestation verify {name} -R {repo} --signer-workflow {repo}/.github/workflows/release.yml "
            f"--source-ref refs/tags/v{version} --deny-self-hosted-runners")


def notes(signed, version, repo, signer=None):
    if signed:
        subject, thumbprint = signer
        how = (f"`capsremap.exe` and the PowerShell files of the kit in `deploy/` are signed with Authenticode, by "
               f"`{subject}`, the certificate whose thumbprint is `{thumbprint}`. `capsremap-unsigned.exe` is the build "
               "before signing: `osslsigncode remove-signature` on the signed exe gives it back byte for byte.")
    else:
        how = ("**`capsremap.exe` is not signed** in this release: Windows SmartScreen will say \"Windows protected "
               "your PC\" on first run (choose *More info*, then *Run anyway* after checking the file), and Smart App "
               "Control, where it is on, blocks it.")
    verify = f"scripts/verify-release.sh{f' --thumbprint {signer[1]}' if signed else ''} " \
             f"capsremap-{version}-win64.zip SHA256SUMS"
    return (f"capsremap {version}\n\n{how}\n\n"
            f"Check a download against `SHA256SUMS`, its build provenance with `{attestation_check(repo, version)}` "
            "(with a GitHub CLI whose `gh attestation verify --help` lists each of those options), or rebuild it from "
            f"this tag with `{verify}`: see the repository's `docs/verify.md`. A release that this repository's "
            "release workflow did not make is none of ours.\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--exe")
    parser.add_argument("--repo", help="the GitHub repository, OWNER/NAME")
    parser.add_argument("--out")
    parser.add_argument("--buildinfo", metavar="FILE", help="BUILDINFO from where the exe was built (default: here)")
    parser.add_argument("--write-buildinfo", metavar="FILE", help="only write this machine's BUILDINFO")
    parser.add_argument("--check-tag", metavar="TAG", help="only check that TAG is v and the project's version")
    parser.add_argument("--version", action="store_true", help="only print the project's version")
    parser.add_argument("--sha256", help="the SHA-256 that the build (unsigned) must have")
    parser.add_argument("--unpack-release", nargs=2, metavar=("ZIP", "DIR"))
    parser.add_argument("--write-zip", metavar="ZIP")
    parser.add_argument("--docs", metavar="ROOT", help="with --write-zip: the sources whose docs go in the zip")
    parser.add_argument("--kit", metavar="DIR", help="the fleet kit's files to ship (default: the sources' deploy/)")
    parser.add_argument("--check-dist", nargs="+", metavar="DIR DIGEST [NOTES_DIGEST]")
    parser.add_argument("--check-kit", nargs=2, metavar=("DIR", "ROOT"))
    parser.add_argument("--check-listed", nargs=2, metavar=("ZIP", "SHA256SUMS"))
    parser.add_argument("--check-published", nargs=3, metavar=("VIEW", "TITLE", "NOTES"))
    parser.add_argument("--digest", metavar="DIR", help='only print "sha256=" and the SHA-256 of DIR/SHA256SUMS, and '
                        '"notes-sha256=" and that of DIR/release-notes.md where there is one')
    parser.add_argument("--signer", metavar="FILE", help="only print the subject and the SHA-1 thumbprint of the "
                        "certificate that signed FILE, a tab between them")
    parser.add_argument("--sums", metavar="DIR", help="only write DIR/SHA256SUMS of every file in DIR, then as --digest")
    args = parser.parse_args()
    if args.sums:
        write_sums(args.sums, [name for name in os.listdir(args.sums) if name not in (SUMS, NOTES)])
        args.digest = args.sums
    if args.digest:
        print(f"sha256={manifests.sha256_of(os.path.join(args.digest, SUMS))}")
        if os.path.exists(os.path.join(args.digest, NOTES)):
            print(f"notes-sha256={manifests.sha256_of(os.path.join(args.digest, NOTES))}")
        return
    if args.signer:
        print("\t".join(signer_of(args.signer)))
        return
    if args.unpack_release:
        try:
            unpack_release(*args.unpack_release)
        except BadRelease as error:
            name = os.path.basename(args.unpack_release[0])
            if str(error).startswith("BUILDINFO"):
                print(f"cannot check: {error}")
                sys.exit(2)
            print(f"MISMATCH: {name} is not a release zip: {error}")
            sys.exit(1)
        except ValueError as error:
            print(f"cannot check {os.path.basename(args.unpack_release[0])}: {error}", file=sys.stderr)
            sys.exit(2)
        return
    if args.write_zip:
        if not (args.exe and args.buildinfo and args.docs):
            parser.error("--write-zip needs --exe, --buildinfo and --docs")
        write_release_zip(args.write_zip, args.exe, args.buildinfo, args.docs, args.kit)
        return
    if args.check_listed:
        zip_path, sums = args.check_listed
        name = os.path.basename(zip_path)
        with open(sums, encoding="ascii", errors="replace") as f:
            listed = [line.split("  ", 1)[0] for line in f.read().splitlines() if line.split("  ", 1)[1:] == [name]]
        if len(listed) != 1:
            print(f"cannot check: {os.path.basename(sums)} lists {name} {len(listed)} times, not once", file=sys.stderr)
            sys.exit(2)
        if manifests.sha256_of(zip_path) != listed[0]:
            print(f"MISMATCH: {name} has SHA-256 {manifests.sha256_of(zip_path)}, not {listed[0]}, which the "
                  f"release's {os.path.basename(sums)} lists: it is not the file the release published")
            sys.exit(1)
        return
    if args.check_published:
        found = published_faults(*args.check_published)
        for fault in found:
            print(f"  {fault}", file=sys.stderr)
        sys.exit(1 if found else 0)
    if args.check_kit:
        found = kit_faults(*args.check_kit)
        for fault in found:
            print(f"MISMATCH: {fault}")
        sys.exit(1 if found else 0)
    if args.check_dist:
        if len(args.check_dist) not in (2, 3):
            parser.error("--check-dist takes DIR DIGEST [NOTES_DIGEST]")
        found = dist_faults(*args.check_dist)
        if found:
            print(f"{args.check_dist[0]} is not the release whose {SUMS} has SHA-256 {args.check_dist[1]}:",
                  file=sys.stderr)
            for fault in found:
                print(f"  {fault}", file=sys.stderr)
            sys.exit(1)
        print(f"{args.check_dist[0]}: every release file as the sign job made it ({SUMS} {args.check_dist[1]})")
        return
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
    buildinfo_text = None
    if args.buildinfo:
        with open(args.buildinfo, encoding="ascii", errors="replace", newline="") as f:
            buildinfo_text = f.read()
        try:
            check_buildinfo(buildinfo_text)
        except BadRelease as error:
            sys.exit(f"{args.buildinfo}: {error}: no release files were made")
    presigned = has_signature(args.exe)
    cafile = os.environ.get("CAPSREMAP_SIGN_CAFILE")
    with tempfile.TemporaryDirectory() as folder:
        build = args.exe
        if presigned:
            # Signed elsewhere (a signing service, a token on another machine): taken only when
            # its signer is the one sign.sh would accept.
            if not cafile:
                sys.exit(f"{args.exe} is already signed: it is taken only when it verifies against "
                         "CAPSREMAP_SIGN_CAFILE, which is not set; no release files were made")
            ok, said = verifies(args.exe, cafile)
            if not ok:
                sys.stderr.write(said)
                sys.exit(f"{args.exe} is signed, and its signature does not verify against {cafile}: "
                         "no release files were made")
            build = without_signature(args.exe, os.path.join(folder, "build.exe"))
        if args.sha256 is not None and manifests.sha256_of(build) != args.sha256:
            sys.exit(f"the build {args.exe} has SHA-256 {manifests.sha256_of(build)}, not {args.sha256} as the build "
                     "job made it: no release files were made")
        os.makedirs(args.out, exist_ok=True)
        exe = os.path.join(args.out, "capsremap.exe")
        unsigned = os.path.join(args.out, "capsremap-unsigned.exe")
        shutil.copyfile(build, unsigned)
        if presigned:
            shutil.copyfile(args.exe, exe)
            signed = exe
        else:
            signed = sign(unsigned, exe)
        kit = kit_to_ship(os.path.join(folder, "kit"), args.kit, bool(signed), presigned, cafile)
        published = ["capsremap.exe"]
        if signed:
            signature = os.path.join(args.out, "capsremap.exe.p7s")
            subprocess.run(["osslsigncode", "extract-signature", "-in", exe, "-out", signature], check=True,
                           stdout=subprocess.DEVNULL)
            published += ["capsremap-unsigned.exe", "capsremap.exe.p7s"]
        else:
            os.replace(unsigned, exe)

        buildinfo = os.path.join(args.out, "BUILDINFO")
        if buildinfo_text is not None:
            with open(buildinfo, "w", newline="") as f:
                f.write(buildinfo_text)
        else:
            write_buildinfo(buildinfo)
        published.append("BUILDINFO")

        zip_name = f"capsremap-{version}-win64.zip"
        zip_path = os.path.join(args.out, zip_name)
        write_release_zip(zip_path, exe, buildinfo, kit=kit)
    published.append(zip_name)
    published += manifests.write(zip_path, args.repo, args.out)
    write_sums(args.out, published)
    with open(os.path.join(args.out, NOTES), "w", newline="\n") as f:
        f.write(notes(bool(signed), version, args.repo, signer_of(exe) if signed else None))
    print(f"{zip_name}: {'signed' if signed else 'unsigned'}")


def kit_to_ship(folder, given, signed, presigned, cafile):
    """The fleet kit's files to ship, in `folder`: the sources' own, each PowerShell file signed with
    the exe (`signed`) by sign.sh; or, for an exe signed elsewhere (`presigned`), those of `given`,
    each PowerShell file signed there too (verifying against `cafile`) and, signature off, the
    sources' file byte for byte, every other file the sources' own."""
    os.makedirs(folder)
    ours = os.path.join(ROOT, KIT)
    for name in kit_files():
        shipped, source = os.path.join(folder, name), os.path.join(ours, name)
        if not name.endswith(SIGNED_KIT_FILES) or not signed:
            shutil.copyfile(source, shipped)
        elif not presigned:
            if sign(source, shipped) is None:
                sys.exit(f"{KIT}/{name} could not be signed as the exe was: no release files were made")
        else:
            if not given:
                sys.exit("the exe was signed elsewhere: its PowerShell files, signed there too, are needed in --kit: "
                         "no release files were made")
            candidate = os.path.join(given, name)
            ok, said = verifies(candidate, cafile) if os.path.isfile(candidate) else (False, "no such file\n")
            if not ok:
                sys.stderr.write(said)
                sys.exit(f"{candidate} does not verify against {cafile}: no release files were made")
            with tempfile.TemporaryDirectory() as scratch:
                if not same_bytes(without_signature(candidate, os.path.join(scratch, name)), source):
                    sys.exit(f"{candidate}, its signature off, is not {KIT}/{name} of the sources: no release files "
                             "were made")
            shutil.copyfile(candidate, shipped)
    return folder


if __name__ == "__main__":
    main()
