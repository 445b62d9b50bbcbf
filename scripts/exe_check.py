#!/usr/bin/env python3
"""What release.yml's Windows check requires of the release's exe before its scenarios run on it.
The workflow's PowerShell only hands over what Windows answered; the decision is made here, where
the tests run it too.

  exe_check.py signature DIST STATUS
      STATUS, the Status that Windows' Get-AuthenticodeSignature gives the exe of the release files
      in DIST, is what the release needs: Valid when it is signed (release.py then writes
      capsremap.exe.p7s into DIST), NotSigned when it is not
  exe_check.py signer DIST THUMBPRINT EXPECTED
      THUMBPRINT, the Thumbprint of the SignerCertificate that Get-AuthenticodeSignature gives the
      exe, is EXPECTED (the repository's CAPSREMAP_SIGN_THUMBPRINT, in any case) when the release
      in DIST is signed: Valid alone says only that some trusted CA vouches for the signer, so a
      signed release without EXPECTED fails too

Prints one line that says what it found; exit status 0 when the exe is what is required, 1 when
it is not, 2 for a usage error.
"""
import os
import sys

# The names of System.Management.Automation.SignatureStatus, as PowerShell writes the Status.
SIGNATURE_STATUSES = ("Valid", "UnknownError", "NotSigned", "HashMismatch", "NotTrusted", "NotSupportedFileFormat",
                      "Incompatible")
REQUIRED = {"signed": "Valid", "unsigned": "NotSigned"}


def check_signature(release, status):
    """(whether an exe that Windows reads as `status` fits a `release` that is signed or unsigned,
    the line that says so)."""
    wanted = REQUIRED[release]
    if status == wanted:
        return True, ("signed: Windows reads the exe's signature as Valid" if release == "signed" else
                      "unsigned: this release's exe carries no signature (NotSigned)")
    known = "" if status in SIGNATURE_STATUSES else " (not a status Get-AuthenticodeSignature gives)"
    return False, f"a {release} release whose exe Windows reads as {status!r}{known}; it must read {wanted}"


def check_signer(release, thumbprint, expected):
    """(whether the signer's `thumbprint` fits a `release` that is signed or unsigned when the
    certificate `expected` is configured (empty: none), the line that says so)."""
    if release == "unsigned":
        return True, "unsigned: no signer to check"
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


def main(argv):
    if len(argv) == 3 and argv[0] == "signature" and os.path.isdir(argv[1]):
        fits, said = check_signature(release_kind(argv[1]), argv[2])
    elif len(argv) == 4 and argv[0] == "signer" and os.path.isdir(argv[1]):
        fits, said = check_signer(release_kind(argv[1]), argv[2], argv[3])
    else:
        print(__doc__.strip().split("\n\n")[1], file=sys.stderr)
        return 2
    print(said, file=sys.stdout if fits else sys.stderr)
    return 0 if fits else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
