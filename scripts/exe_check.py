#!/usr/bin/env python3
"""What release.yml's Windows check requires of the release's signatures before its scenarios run
on it. Windows' own Get-AuthenticodeSignature reads them; the decision is made here, where the
tests feed it what Windows answers.

  exe_check.py signatures DIST FOLDER EXPECTED
      asks Windows PowerShell's Get-AuthenticodeSignature for the Status and the signer's Thumbprint
      of FOLDER/capsremap.exe and of each PowerShell file of the fleet kit, FOLDER/deploy/*.ps1
      (FOLDER: the release zip unpacked), and requires of each what the release files in DIST
      need: where they are a signed release's (release.py then writes capsremap.exe.p7s into DIST),
      Valid and the signer EXPECTED (the repository's CAPSREMAP_SIGN_THUMBPRINT, in any case),
      which a signed release must name: Valid alone says only that some trusted CA vouches for the
      signer; where they are an unsigned release's, NotSigned

Prints one line a file that says what it found; exit status 0 when every file is what is required,
1 when one is not, 2 for a usage error.
"""
import base64
import glob
import os
import subprocess
import sys

# The names of System.Management.Automation.SignatureStatus, as PowerShell writes the Status.
SIGNATURE_STATUSES = ("Valid", "UnknownError", "NotSigned", "HashMismatch", "NotTrusted", "NotSupportedFileFormat",
                      "Incompatible")
REQUIRED = {"signed": "Valid", "unsigned": "NotSigned"}


def check_signature(release, status):
    """(whether a file that Windows reads as `status` fits a `release` that is signed or unsigned,
    the words that say so)."""
    wanted = REQUIRED[release]
    if status == wanted:
        return True, "Windows reads its signature as Valid" if release == "signed" else "it carries no signature (NotSigned)"
    known = "" if status in SIGNATURE_STATUSES else " (not a status Get-AuthenticodeSignature gives)"
    return False, f"a {release} release's file that Windows reads as {status!r}{known}; it must read {wanted}"


def check_signer(release, thumbprint, expected):
    """(whether the signer's `thumbprint` fits a `release` that is signed or unsigned, where the
    certificate `expected` is configured (empty: none), the words that say so)."""
    if release == "unsigned":
        return True, "no signer to check"
    if not expected.strip():
        return False, ("a signed release, and no CAPSREMAP_SIGN_THUMBPRINT names its certificate: Valid says only that "
                       "some trusted CA vouches for the signer")
    if thumbprint.upper() == expected.strip().upper():
        return True, f"signed by the configured certificate {expected.strip().upper()}"
    return False, f"a signed release whose signer's thumbprint is {thumbprint!r}; it must be {expected.strip().upper()}"


def release_kind(dist):
    """Whether the release files in `dist` are a signed release's: release.py writes the signature
    beside them when it signs."""
    return "signed" if os.path.isfile(os.path.join(dist, "capsremap.exe.p7s")) else "unsigned"


def signed_files(folder):
    """The files of an unpacked release zip that carry the release's signature: the exe, and the
    fleet kit's PowerShell files."""
    return [os.path.join(folder, "capsremap.exe"), *sorted(glob.glob(os.path.join(glob.escape(folder), "deploy", "*.ps1")))]


def verdicts(release, answers, expected):
    """(whether every file fits, one line a file) for Windows' `answers` [(file, Status, Thumbprint)]
    on the files of a `release` that is signed or unsigned, with the configured `expected`."""
    lines, fits = [], bool(answers)
    for name, status, thumbprint in answers:
        good, said = check_signature(release, status)
        if good:
            good, said = check_signer(release, thumbprint, expected)
        fits = fits and good
        lines.append(f"{'ok' if good else 'REFUSED'}: {os.path.basename(name)}: {said}")
    return fits, lines or [f"no file to check: a {release} release has capsremap.exe at least"]


def windows_answers(files):
    """What Windows PowerShell's Get-AuthenticodeSignature says of each of `files`: (file, Status,
    the signer's Thumbprint or empty). Windows only."""
    quoted = ", ".join("'" + os.path.abspath(name).replace("'", "''") + "'" for name in files)
    script = (f"Get-AuthenticodeSignature -LiteralPath {quoted} | "
              "ForEach-Object { '{0}|{1}' -f $_.Status, $_.SignerCertificate.Thumbprint }")
    powershell = os.path.join(os.environ["SystemRoot"], "System32", "WindowsPowerShell", "v1.0", "powershell.exe")
    done = subprocess.run([powershell, "-NoLogo", "-NoProfile", "-NonInteractive", "-EncodedCommand",
                           base64.b64encode(script.encode("utf-16-le")).decode("ascii")],
                          capture_output=True, text=True, check=True, timeout=120)
    lines = done.stdout.split()
    if len(lines) != len(files):
        raise SystemExit(f"Get-AuthenticodeSignature answered {lines!r} for {files}")
    return [(name, *line.split("|", 1)) for name, line in zip(files, lines)]


def main(argv):
    if len(argv) != 4 or argv[0] != "signatures" or not os.path.isdir(argv[1]) or not os.path.isdir(argv[2]):
        print(__doc__.strip().split("\n\n")[1], file=sys.stderr)
        return 2
    _, dist, folder, expected = argv
    fits, lines = verdicts(release_kind(dist), windows_answers(signed_files(folder)), expected)
    for line in lines:
        print(line, file=sys.stdout if fits else sys.stderr)
    return 0 if fits else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
