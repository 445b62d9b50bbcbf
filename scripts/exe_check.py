#!/usr/bin/env python3
"""What the Windows jobs require of a capsremap.exe they did not build, before its scenarios run
on it. The workflows' PowerShell only hands over what Windows answered; the decision is made
here, where the tests run it too.

  exe_check.py sha256 EXE EXPECTED       the exe's SHA-256 is EXPECTED, hex as sha256sum prints it
                                         (the Debian job's exe, as that job uploaded it)
  exe_check.py signature signed|unsigned STATUS
                                         STATUS, the Status that Windows' Get-AuthenticodeSignature
                                         gives the exe, is what the release needs: Valid for a
                                         signed release, NotSigned for an unsigned one

Prints one line that says what it found; exit status 0 when the exe is what is required, 1 when
it is not, 2 for a usage error.
"""
import re
import sys

from manifests import sha256_of

# The names of System.Management.Automation.SignatureStatus, as PowerShell writes the Status.
SIGNATURE_STATUSES = ("Valid", "UnknownError", "NotSigned", "HashMismatch", "NotTrusted", "NotSupportedFileFormat",
                      "Incompatible")
REQUIRED = {"signed": "Valid", "unsigned": "NotSigned"}


def check_sha256(exe, expected):
    """(whether `exe` has the SHA-256 `expected`, the line that says so)."""
    if not re.fullmatch(r"[0-9a-fA-F]{64}", expected):
        return False, f"{exe}: {expected!r} is not a SHA-256 (64 hex digits): did the Debian job give its digest?"
    got = sha256_of(exe)
    if got != expected.lower():
        return False, f"{exe} has SHA-256 {got}; the Debian job uploaded {expected.lower()}"
    return True, f"{exe}: SHA-256 {got}, as the Debian job uploaded it"


def check_signature(release, status):
    """(whether an exe that Windows reads as `status` fits a `release` that is signed or unsigned,
    the line that says so)."""
    wanted = REQUIRED[release]
    if status == wanted:
        return True, ("signed: Windows reads the exe's signature as Valid" if release == "signed" else
                      "unsigned: this release's exe carries no signature (NotSigned)")
    known = "" if status in SIGNATURE_STATUSES else " (not a status Get-AuthenticodeSignature gives)"
    return False, f"a {release} release whose exe Windows reads as {status!r}{known}; it must read {wanted}"


def main(argv):
    if len(argv) == 3 and argv[0] == "sha256":
        try:
            fits, said = check_sha256(argv[1], argv[2])
        except OSError as error:
            fits, said = False, f"{argv[1]}: {error.strerror}"
    elif len(argv) == 3 and argv[0] == "signature" and argv[1] in REQUIRED:
        fits, said = check_signature(argv[1], argv[2])
    else:
        print(__doc__.strip().split("\n\n")[1], file=sys.stderr)
        return 2
    print(said, file=sys.stdout if fits else sys.stderr)
    return 0 if fits else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
