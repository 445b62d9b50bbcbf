#!/usr/bin/env python3
"""A release made here as the release workflow makes it, signed with a throwaway certificate.

Runs on: windows

A whole release; nothing of it runs under Wine.

The working tree as it is (committed or not: the files git tracks or would track) is copied
into a scratch repository, committed there and tagged vX.Y.Z, so that a local run tests the
scripts about to be committed; capsremap.exe is built there with the windows preset, and
scripts/release.py signs it with a code-signing certificate from a CA made for this run
(openssl), zips it and writes SHA256SUMS and the winget and Scoop manifests. Then: the signature
verifies against that CA and no other, and covers the version resource and the manifest; taking
it off gives back the build byte for byte; put on this build's own exe (the same sources built in
another folder) it gives the signed exe byte for byte; scripts/verify-release.sh says match for
the release, mismatch for a copy with one byte changed, and cannot-check for a zip whose BUILDINFO
names another toolchain; the zip's entries carry SOURCE_DATE_EPOCH's time; the manifests parse
and carry the zip's SHA-256, version and URL. (The signed exe under Wine: signed_exe_test.py.)

  signed_release_test.py --programs BUILD/tests/programs.json
"""
import contextlib
import hashlib
import os
import pwd
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

import yaml

HERE = os.path.dirname(os.path.abspath(__file__))
from support import docs, kit, runner, source
from support.processes import checked
from snapshot_standin import DEBIAN_MIRROR, Archive, Sandbox, package
from throwaway_ca import make_ca, verify

REPO = "example/capsremap"
SOURCE_DATE_EPOCH = 1765800000


def read(path):
    with open(path, "rb") as f:
        return f.read()


def lines_to_paste(said):
    """The lines verify-release.sh prints to paste: after the sentence that asks for them, up to
    the one after them."""
    return re.search(r"paste these lines.*?:\n\n(.*?)\n\nThen run this script again", said, re.S).group(1) + "\n"


def written_file(lines, path):
    """What the pasted `lines` write into `path` with a heredoc."""
    return re.search(rf"^cat > {re.escape(path)} <<'EOF'\n(.*?)\nEOF$", lines, re.S | re.M).group(1)


class Release:
    """What every test here looks at: a scratch repository of the working tree, tagged, and the
    release made from it, signed with a throwaway CA's certificate."""

    name = "here"

    def __init__(self, programs):
        self.programs = programs
        self.features = {"root": True if os.geteuid() == 0 else "this run is not root"}
        self.scratch = tempfile.mkdtemp(prefix="capsremap-release-")
        with contextlib.ExitStack() as undo:
            undo.callback(self.close)
            self.make()
            undo.pop_all()  # made: close() comes at the end of the run

    def make(self):
        self.repo = source.copy(os.path.join(self.scratch, "repo"), root=self.programs.source)
        checked(["git", "init", "--quiet", self.repo])
        checked(["git", "-C", self.repo, "add", "--all"])
        # Committed at SOURCE_DATE_EPOCH, which the release workflow takes from the tagged commit.
        checked(["git", "-C", self.repo, "-c", "user.name=test", "-c", "user.email=test@example.invalid", "commit",
             "--quiet", "-m", "the working tree"], env=dict(os.environ, GIT_COMMITTER_DATE=f"@{SOURCE_DATE_EPOCH} +0000"))
        self.version = source.project_version(self.repo)
        checked(["git", "-C", self.repo, "tag", "-f", f"v{self.version}"])
        self.ca, p12, password = make_ca(self.scratch, "capsremap")
        self.p12, self.password = p12, password
        self.out = os.path.join(self.scratch, "release")
        # Far from UTC, so that a zip time taken in local time shows (a zone without tzdata).
        env = dict(os.environ, CAPSREMAP_SIGN_PKCS12=p12, CAPSREMAP_SIGN_PASSWORD_FILE=password,
                   CAPSREMAP_SIGN_CAFILE=self.ca, SOURCE_DATE_EPOCH=str(SOURCE_DATE_EPOCH), TZ="JST-9")
        self.unsigned = source.build_exe(self.repo)
        # As the release workflow does it: the toolchain recorded where the exe is built (in a zone
        # far from UTC too), and the release files written where it is signed.
        buildinfo = os.path.join(self.scratch, "BUILDINFO.built")
        release = os.path.join(self.repo, "scripts", "release.py")
        checked([sys.executable, release, "--write-buildinfo", buildinfo], env=dict(os.environ, TZ="JST-9"))
        self.buildinfo = buildinfo
        checked([sys.executable, release, "--exe", self.unsigned, "--repo", REPO, "--out", self.out, "--buildinfo",
             buildinfo, "--sha256", hashlib.sha256(read(self.unsigned)).hexdigest()], env=env)
        self.signed = os.path.join(self.out, "capsremap.exe")
        self.zip = os.path.join(self.out, f"capsremap-{self.version}-win64.zip")

    def thumbprint(self):
        """The signer's thumbprint as Windows shows it: SHA-1 of the certificate, upper-case hex."""
        with open(os.path.join(self.scratch, "capsremap-signer.pem")) as f:
            pem = f.read()
        fingerprint = checked(["openssl", "x509", "-noout", "-fingerprint", "-sha1"], input=pem).split("=", 1)[1]
        return fingerprint.strip().replace(":", "").upper()

    def close(self):
        shutil.rmtree(self.scratch, ignore_errors=True)


class Signing(runner.Case):
    def test_the_release_files(self):
        self.assertEqual(sorted(os.listdir(self.context.out)), sorted([
            "BUILDINFO", "SHA256SUMS", "capsremap-unsigned.exe", "capsremap.exe", "capsremap.exe.p7s",
            f"capsremap-{self.context.version}-win64.zip", "capsremap.capsremap.installer.yaml",
            "capsremap.capsremap.locale.en-US.yaml", "capsremap.capsremap.yaml", "capsremap.json", "release-notes.md"]))
        with zipfile.ZipFile(self.context.zip) as archive:
            self.assertEqual(archive.namelist(), ["capsremap.exe", "README.md", "README.ja.md", "LICENSE", "SECURITY.md",
                                                  "CONTRIBUTING.md", "docs/deploy.md", "docs/verify.md",
                                                  "docs/releasing.md", "deploy/capsremap.exe",
                                                  *(f"deploy/{name}" for name in kit.FILES), "BUILDINFO"])
            self.assertEqual(docs.broken_links_in_zip(archive), [], "links that lead nowhere in the unpacked zip")
            self.assertEqual(archive.read("capsremap.exe"), read(self.context.signed), "the zip holds the signed exe")
            self.assertEqual(archive.read("deploy/capsremap.exe"), read(self.context.signed), "the kit's exe")
            self.assertEqual(archive.read("BUILDINFO"), read(os.path.join(self.context.out, "BUILDINFO")))
            # The release commit's time, so that the same files give the same zip.
            stamp = time.gmtime(SOURCE_DATE_EPOCH)[:6]
            self.assertEqual({info.filename: info.date_time for info in archive.infolist()},
                             {info.filename: stamp for info in archive.infolist()})
        self.assertEqual(read(os.path.join(self.context.out, "capsremap-unsigned.exe")), read(self.context.unsigned))
        # Every file that SHA256SUMS names has that SHA-256, and it names every file of the release
        # but itself and the notes (the release's text): the zip, both exes, the signature,
        # BUILDINFO and the manifests, which Scoop and winget act on.
        with open(os.path.join(self.context.out, "SHA256SUMS")) as f:
            sums = dict(reversed(line.split("  ", 1)) for line in f.read().splitlines())
        for name, digest in sums.items():
            self.assertEqual(hashlib.sha256(read(os.path.join(self.context.out, name))).hexdigest(), digest, name)
        self.assertEqual(set(os.listdir(self.context.out)) - {"SHA256SUMS", "release-notes.md"}, set(sums))

    def test_the_kit_s_powershell_files_are_signed_as_the_exe_is_and_the_rest_is_the_sources(self):
        # Each .ps1 of the zip's kit verifies against the CA, and is the repository's file once its
        # signature is off; the other files are the repository's, byte for byte.
        with tempfile.TemporaryDirectory() as folder, zipfile.ZipFile(self.context.zip) as archive:
            for name in kit.FILES:
                with self.subTest(name):
                    shipped = os.path.join(folder, name)
                    with open(shipped, "wb") as f:
                        f.write(archive.read(f"deploy/{name}"))
                    ours = read(os.path.join(kit.FOLDER, name))
                    if not name.endswith(".ps1"):
                        self.assertEqual(read(shipped), ours)
                        continue
                    status, said = verify(shipped, self.context.ca)
                    self.assertEqual(status, 0, said)
                    self.assertTrue(read(shipped).endswith(b"# SIG # End signature block\r\n"), "the signature block ends it")
                    stripped = os.path.join(folder, "stripped.ps1")
                    checked(["osslsigncode", "remove-signature", "-in", shipped, "-out", stripped])
                    self.assertEqual(read(stripped), ours, "the signed file, its signature off")
                    os.remove(stripped)

    def release(self, out, exe, *args, **env):
        """release.py on `exe` into `out`, with no signing settings but those of `env`."""
        env = {**{name: value for name, value in os.environ.items() if not name.startswith("CAPSREMAP_SIGN_")}, **env}
        return subprocess.run([sys.executable, os.path.join(self.context.repo, "scripts", "release.py"), "--exe", exe,
                               "--repo", REPO, "--out", out, "--buildinfo", self.context.buildinfo, *args],
                              capture_output=True, text=True, env=env)

    def test_an_exe_signed_elsewhere_gets_its_release_files_around_it(self):
        # As from a signing service or a token on another machine: no key here, a signed exe given,
        # whose signer is the CA's, and whose build is the build job's.
        # Its kit's PowerShell files, signed there too, come in --kit.
        out = os.path.join(self.context.scratch, "signed-elsewhere")
        signed_kit = self.signed_kit()
        done = self.release(out, self.context.signed, "--sha256", hashlib.sha256(read(self.context.unsigned)).hexdigest(),
                            "--kit", signed_kit, CAPSREMAP_SIGN_CAFILE=self.context.ca)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(read(os.path.join(out, "capsremap.exe")), read(self.context.signed))
        self.assertEqual(read(os.path.join(out, "capsremap-unsigned.exe")), read(self.context.unsigned))
        with open(os.path.join(out, "release-notes.md")) as f:
            self.assertIn("`capsremap.exe` and the PowerShell files of the kit in `deploy/` are signed with Authenticode", f.read())
        with zipfile.ZipFile(os.path.join(out, os.path.basename(self.context.zip))) as archive:
            self.assertEqual(archive.read("capsremap.exe"), read(self.context.signed))
        with open(os.path.join(out, "SHA256SUMS")) as f:
            self.assertIn(f"{hashlib.sha256(read(self.context.signed)).hexdigest()}  capsremap.exe\n", f.read())

    def signed_kit(self):
        """A folder of the kit's files as a signing service would hand them back: the signed
        release's own."""
        folder = tempfile.mkdtemp(dir=self.context.scratch)
        with zipfile.ZipFile(self.context.zip) as archive:
            for name in kit.FILES:
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(archive.read(f"deploy/{name}"))
        return folder

    def test_a_kit_signed_elsewhere_that_is_not_the_sources_or_not_signed_by_the_ca_makes_no_release(self):
        build = hashlib.sha256(read(self.context.unsigned)).hexdigest()
        other_ca, other_p12, other_password = make_ca(self.context.scratch, "kit-elsewhere")
        for case, change, said in (
                ("no --kit", None, "its PowerShell files, signed there too, are needed in --kit"),
                ("a file unsigned", lambda folder: shutil.copyfile(os.path.join(kit.FOLDER, "detect.ps1"),
                                                                   os.path.join(folder, "detect.ps1")),
                 "detect.ps1 does not verify against"),
                ("another signer", lambda folder: checked(
                    [os.path.join(self.context.repo, "scripts", "sign.sh"), os.path.join(kit.FOLDER, "detect.ps1"),
                     os.path.join(folder, "detect.ps1")],
                    env=dict(os.environ, CAPSREMAP_SIGN_PKCS12=other_p12, CAPSREMAP_SIGN_PASSWORD_FILE=other_password)),
                 "detect.ps1 does not verify against"),
                ("another script, signed", lambda folder: checked(
                    [os.path.join(self.context.repo, "scripts", "sign.sh"), os.path.join(kit.FOLDER, "detect-app.ps1"),
                     os.path.join(folder, "detect.ps1")],
                    env=dict(os.environ, CAPSREMAP_SIGN_PKCS12=self.context.p12,
                             CAPSREMAP_SIGN_PASSWORD_FILE=self.context.password)),
                 "detect.ps1, its signature off, is not deploy/detect.ps1 of the sources")):
            with self.subTest(case):
                args = ()
                if change:
                    folder = self.signed_kit()
                    change(folder)
                    args = ("--kit", folder)
                out = os.path.join(tempfile.mkdtemp(dir=self.context.scratch), "out")
                done = self.release(out, self.context.signed, "--sha256", build, *args, CAPSREMAP_SIGN_CAFILE=self.context.ca)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertIn(said, done.stderr)
                self.assertFalse(os.path.exists(os.path.join(out, "SHA256SUMS")), "release files were made")

    def test_an_exe_that_is_not_the_build_or_not_signed_by_the_ca_makes_no_release(self):
        other_ca = make_ca(self.context.scratch, "elsewhere")[0]
        build = hashlib.sha256(read(self.context.unsigned)).hexdigest()
        for case, exe, args, env, said in (
                ("signed, no CA to check it", self.context.signed, (), {}, "CAPSREMAP_SIGN_CAFILE, which is not set"),
                ("signed by another CA", self.context.signed, (), {"CAPSREMAP_SIGN_CAFILE": other_ca},
                 "does not verify against"),
                ("unsigned, another build", self.context.unsigned, ("--sha256", "0" * 64), {}, f"has SHA-256 {build}, not"),
                ("signed, another build", self.context.signed, ("--sha256", "0" * 64),
                 {"CAPSREMAP_SIGN_CAFILE": self.context.ca}, f"has SHA-256 {build}, not")):
            with self.subTest(case):
                out = os.path.join(tempfile.mkdtemp(dir=self.context.scratch), "dist")
                done = self.release(out, exe, *args, **env)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertIn(said, done.stderr)
                self.assertFalse(os.path.exists(out), "release files were made")

    def test_a_bad_buildinfo_makes_no_release(self):
        path = os.path.join(self.context.scratch, "BUILDINFO.bad")
        with open(path, "w") as f:
            f.write(read(self.context.buildinfo).decode() + "ninja-build=1.0;touch${IFS}MARKER;: 1\n")
        out = os.path.join(self.context.scratch, "bad-buildinfo")
        done = subprocess.run([sys.executable, os.path.join(self.context.repo, "scripts", "release.py"), "--exe",
                               self.context.unsigned, "--repo", REPO, "--out", out, "--buildinfo", path],
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn("BUILDINFO line 8 is not \"PACKAGE VERSION\"", done.stderr)
        self.assertFalse(os.path.exists(out), "release files were made")

    def test_the_dist_check_takes_the_release_files_and_their_text_alone_with_their_digests(self):
        # As the publish job runs it on the files it downloaded, with the digests the sign job gave,
        # before it makes the release's page of the notes.
        script = os.path.join(self.context.repo, "scripts", "release.py")
        given = dict(line.split("=", 1) for line in checked([sys.executable, script, "--digest", self.context.out]).split())
        digest, notes = given["sha256"], given["notes-sha256"]
        self.assertEqual(digest, hashlib.sha256(read(os.path.join(self.context.out, "SHA256SUMS"))).hexdigest())
        self.assertEqual(notes, hashlib.sha256(read(os.path.join(self.context.out, "release-notes.md"))).hexdigest())

        def check(change, *digests):
            folder = os.path.join(tempfile.mkdtemp(dir=self.context.scratch), "dist")
            shutil.copytree(self.context.out, folder)
            change(folder)
            done = subprocess.run([sys.executable, script, "--check-dist", folder, *digests], capture_output=True,
                                  text=True)
            return done.returncode, done.stderr

        def append(name, text=b"\n"):
            def change(folder):
                with open(os.path.join(folder, name), "ab") as f:
                    f.write(text)
            return change

        self.assertEqual(check(lambda folder: None, digest, notes), (0, ""))
        for case, change, digests, said in (
                ("a manifest changed", append("capsremap.json"), (digest, notes), "capsremap.json: SHA-256 "),
                ("SHA256SUMS rewritten to fit", append("SHA256SUMS"), (digest, notes), "SHA256SUMS has SHA-256 "),
                ("a file more", lambda folder: shutil.copy(os.path.join(folder, "capsremap.exe"),
                                                           os.path.join(folder, "capsremap (1).exe")), (digest, notes),
                 "capsremap (1).exe: not in SHA256SUMS"),
                ("a file less", lambda folder: os.remove(os.path.join(folder, "capsremap.capsremap.yaml")),
                 (digest, notes), "capsremap.capsremap.yaml: missing"),
                # The release's text, changed after the sign job: a link or a command to paste.
                ("the notes changed", append("release-notes.md", b"Hotfix: https://example.invalid/fix.exe\n"),
                 (digest, notes), "release-notes.md: SHA-256 "),
                ("the notes, and no digest of them", lambda folder: None, (digest,),
                 "release-notes.md: no SHA-256 given to check it by"),
                ("the notes gone", lambda folder: os.remove(os.path.join(folder, "release-notes.md")), (digest, notes),
                 "release-notes.md: missing"),
                ("no digest given", lambda folder: None, ("", notes), "'' is not a SHA-256")):
            with self.subTest(case):
                status, err = check(change, *digests)
                self.assertEqual(status, 1, err)
                self.assertIn(f"\n  {said}", err)

    def test_the_notes_name_the_repository_its_release_workflow_and_the_signer(self):
        with open(os.path.join(self.context.out, "release-notes.md")) as f:
            text = f.read()
        self.assertIn(f"gh attestation verify FILE -R {REPO} --signer-workflow {REPO}/.github/workflows/release.yml "
                      f"--source-ref refs/tags/v{self.context.version} --deny-self-hosted-runners`", text)
        self.assertNotIn("OWNER", text)
        self.assertIn(f"the certificate whose thumbprint is `{self.context.thumbprint()}`", text)
        self.assertIn(f"`scripts/verify-release.sh --thumbprint {self.context.thumbprint()} "
                      f"capsremap-{self.context.version}-win64.zip SHA256SUMS`", text)
        self.assertIn("by `CN=capsremap test signer", text)

    def test_buildinfo_names_this_toolchain(self):
        with open(os.path.join(self.context.out, "BUILDINFO")) as f:
            recorded = dict(line.split(" ", 1) for line in f.read().splitlines())
        # When it was recorded, in UTC: Debian's snapshot archive of that time has these versions.
        built = time.strptime(recorded.pop("built-at"), "%Y-%m-%dT%H:%M:%SZ")
        self.assertLess(abs(time.mktime(built) - time.mktime(time.gmtime())), 3600 * 6, "not the time it was made")
        self.assertLessEqual({"g++-mingw-w64-x86-64-posix", "gcc-mingw-w64-x86-64-posix-runtime",
                              "binutils-mingw-w64-x86-64", "mingw-w64-x86-64-dev", "cmake", "ninja-build"},
                             set(recorded))
        for package, version in recorded.items():
            self.assertEqual(checked(["dpkg-query", "-W", "-f", "${Version}", package]), version, package)

    def test_a_package_dpkg_does_not_know_stops_the_record(self):
        # A shorter BUILDINFO would let a rebuild with another toolchain pass for a check.
        path = os.path.join(self.context.scratch, "BUILDINFO.unknown")
        script = ("import sys; sys.path.insert(0, sys.argv[1]); import release; "
                  "release.TOOLCHAIN += ('capsremap-no-such-package',); release.write_buildinfo(sys.argv[2])")
        done = subprocess.run([sys.executable, "-c", script, os.path.join(self.context.repo, "scripts"), path],
                              capture_output=True, text=True)
        self.assertNotEqual(done.returncode, 0, done.stderr)
        self.assertIn("dpkg does not know capsremap-no-such-package", done.stderr)
        self.assertFalse(os.path.exists(path), "a BUILDINFO was written")

    def test_the_signature_verifies_against_its_ca_and_no_other(self):
        status, said = verify(self.context.signed, self.context.ca)
        self.assertEqual(status, 0, said)
        other_ca = make_ca(self.context.scratch, "other")[0]
        status, said = verify(self.context.signed, other_ca)
        self.assertNotEqual(status, 0, f"verified against a CA that never signed it:\n{said}")

    def test_the_signature_covers_the_version_resource_and_the_manifest(self):
        signed = read(self.context.signed)
        for what, marker in (("version resource", "FileVersion".encode("utf-16-le")),
                             ("manifest", b'level="asInvoker"')):
            at = signed.index(marker)
            changed = os.path.join(self.context.scratch, "changed.exe")
            with open(changed, "wb") as f:
                f.write(signed[:at] + bytes([signed[at] ^ 0x20]) + signed[at + 1:])
            status, said = verify(changed, self.context.ca)
            self.assertNotEqual(status, 0, f"a changed {what} still verifies:\n{said}")

    def test_taking_the_signature_off_gives_the_build_back(self):
        stripped = os.path.join(self.context.scratch, "stripped.exe")
        checked(["osslsigncode", "remove-signature", "-in", self.context.signed, "-out", stripped])
        self.assertEqual(read(stripped), read(self.context.unsigned), "the build, signed and stripped, is not the build")

    def test_the_signature_on_another_build_of_the_sources_is_the_signed_exe(self):
        rebuilt = self.context.programs.capsremap  # this build's own exe, built in another folder
        signature = os.path.join(self.context.scratch, "signature.p7s")
        attached = os.path.join(self.context.scratch, "attached.exe")
        checked(["osslsigncode", "extract-signature", "-in", self.context.signed, "-out", signature])
        checked(["osslsigncode", "attach-signature", "-sigin", signature, "-CAfile", self.context.ca, "-in", rebuilt,
             "-out", attached])
        self.assertEqual(read(attached), read(self.context.signed))


class VerifyRelease(runner.Case):
    def check(self, zip_path, sums=None, path=None, args=(), **env):
        """verify-release.sh on the zip and `sums` (by default a SHA256SUMS that lists the zip as
        it is), with the scratch repository; PATH and other variables as given."""
        if sums is None:
            sums = os.path.join(tempfile.mkdtemp(dir=self.context.scratch), "SHA256SUMS")
            listed = hashlib.sha256(read(zip_path)).hexdigest() if os.path.exists(zip_path) else "0" * 64
            with open(sums, "w") as f:
                f.write(f"{listed}  {os.path.basename(zip_path)}\n")
        env = dict(os.environ, **({"PATH": path} if path else {}), **env)
        done = subprocess.run([os.path.join(self.context.programs.source, "scripts", "verify-release.sh"), *args,
                               zip_path, sums, self.context.repo],
                              capture_output=True, text=True, timeout=600, env=env)
        return done.returncode, done.stdout.splitlines(), done.stderr

    def stand_ins(self, **scripts):
        """A folder for the front of PATH with a program of each name, each the shell script given:
        readable by every user, since as root the check runs on as nobody."""
        folder = tempfile.mkdtemp(prefix="capsremap-stand-ins-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        os.chmod(folder, 0o755)
        for name, script in scripts.items():
            with open(os.path.join(folder, name), "w") as f:
                f.write("#!/bin/sh\n" + script)
            os.chmod(os.path.join(folder, name), 0o755)
        return folder + os.pathsep + os.environ["PATH"]

    def test_the_release_matches_its_tag_and_names_its_signer_and_what_reads_it_runs_unprivileged(self):
        thumbprint = self.context.thumbprint()
        sums = os.path.join(self.context.out, "SHA256SUMS")
        # As certmgr shows it: in pairs with spaces, lower-case; the notes print it as Windows'
        # Thumbprint property does, in one upper-case run.
        shown = " ".join(thumbprint[at:at + 2] for at in range(0, len(thumbprint), 2)).lower()
        # The programs that read the download, each logging the user it runs as: run as root, the
        # check reads as nobody; run as another user, as that user.
        log = os.path.join(tempfile.mkdtemp(prefix="capsremap-users-"), "users")
        self.addCleanup(shutil.rmtree, os.path.dirname(log), ignore_errors=True)
        os.chmod(os.path.dirname(log), 0o777)
        readers = ("osslsigncode", "cmake")
        path = self.stand_ins(**{name: f'echo "{name} $(id -un)" >> "{log}"\nexec "{shutil.which(name)}" "$@"\n'
                                 for name in readers})
        status, lines, err = self.check(self.context.zip, sums, path=path, args=("--thumbprint", shown))
        self.assertEqual((status, len(lines)), (0, 1), f"stdout {lines}, stderr {err}")
        self.assertRegex(lines[0], r"^match: capsremap\.exe in capsremap-[\d.]+-win64\.zip \(signed by "
                         rf"CN=capsremap test signer.*, thumbprint {thumbprint}\) is the build of v")
        with open(log) as f:
            users = {tuple(line.split()) for line in f}
        self.assertEqual({name for name, _ in users}, set(readers), users)
        self.assertEqual({user for _, user in users}, {"nobody" if os.geteuid() == 0 else pwd.getpwuid(os.geteuid()).pw_name},
                         users)

    def test_the_tag_s_build_signed_by_another_certificate_is_a_mismatch_told_before_the_build(self):
        thumbprint = self.context.thumbprint()
        other = ("0" if thumbprint[0] != "0" else "1") + thumbprint[1:]
        status, lines, err = self.check(self.context.zip, os.path.join(self.context.out, "SHA256SUMS"),
                                        path=self.stand_ins(cmake="exit 99\n"), args=("--thumbprint", other))
        self.assertEqual((status, len(lines)), (1, 1), f"stdout {lines}, stderr {err}")
        self.assertRegex(lines[0], rf"^MISMATCH: .* thumbprint {thumbprint}, not by the certificate {other}$")

    def test_a_zip_that_its_sha256sums_does_not_list_is_a_mismatch_told_first(self):
        # Not the file the release published (here a byte after its exe's end, where a check of the
        # exe alone might not look): nothing else of it is looked at.
        changed = self.changed_copy("capsremap.exe", lambda data: data + b"\0")
        released = os.path.join(self.context.out, "SHA256SUMS")
        unlisted = os.path.join(tempfile.mkdtemp(dir=self.context.scratch), "SHA256SUMS")
        with open(unlisted, "w") as f:
            f.write(read(released).decode().replace(os.path.basename(self.context.zip), "capsremap-0.0.1-win64.zip"))
        for case, sums, expected, said in (
                ("another SHA-256", released, 1, rf"^MISMATCH: {re.escape(os.path.basename(changed))} has SHA-256 "),
                ("not listed", unlisted, 2, None)):
            with self.subTest(case):
                status, lines, err = self.check(changed, sums, path=self.stand_ins(osslsigncode="exit 99\n"))
                self.assertEqual((status, len(lines)), (expected, 1 if said else 0), f"stdout {lines}, stderr {err}")
                if said:
                    self.assertRegex(lines[0], said)
                else:
                    self.assertIn("lists capsremap-", err)
                self.assertNotIn("osslsigncode", err)
                self.assertNotIn("toolchain", err)

    def changed_copy(self, name, change):
        """A copy of the release zip whose entry `name` is change(its bytes), written as the
        release writes its zip."""
        folder = tempfile.mkdtemp(dir=self.context.scratch)
        copy_path = os.path.join(folder, os.path.basename(self.context.zip))
        with zipfile.ZipFile(self.context.zip) as original, zipfile.ZipFile(copy_path, "w") as copy:
            for info in original.infolist():
                data = original.read(info)
                copy.writestr(info, change(data) if info.filename == name else data, compresslevel=9)
        return copy_path

    def test_one_byte_changed_is_a_mismatch(self):
        def change(data):
            at = data.index(b"stack smashing detected")
            return data[:at] + b"S" + data[at + 1:]
        status, lines, err = self.check(self.changed_copy("capsremap.exe", change))
        self.assertEqual((status, len(lines)), (1, 1), f"stdout {lines}, stderr {err}")
        self.assertTrue(lines[0].startswith("MISMATCH: "), lines)

    def built_at(self):
        """The release's built-at, and it as a snapshot time (YYYYMMDDTHHMMSSZ)."""
        with zipfile.ZipFile(self.context.zip) as archive:
            built = re.search(r"^built-at (\S+)$", archive.read("BUILDINFO").decode(), re.M).group(1)
        return built, built.replace("-", "").replace(":", "")

    def test_another_toolchain_cannot_check_and_gets_the_lines_that_give_it(self):
        def change(data):
            return re.sub(rb"^(binutils-mingw-w64-x86-64) .*$", rb"\1 0.0-another", data, flags=re.M)
        status, lines, err = self.check(self.changed_copy("BUILDINFO", change))
        self.assertEqual((status, len(lines)), (2, 1), f"stdout {lines}, stderr {err}")
        here = checked(["dpkg-query", "-W", "-f", "${Version}", "binutils-mingw-w64-x86-64"])
        self.assertEqual(lines[0], f"cannot check: binutils-mingw-w64-x86-64 is {here} here, 0.0-another in the release")
        # Debian's snapshot archive at the time BUILDINFO records; the security archive has only its own suite.
        built, stamp = self.built_at()
        pasted = lines_to_paste(err)
        self.assertEqual(written_file(pasted, "/etc/apt/sources.list.d/debian.sources").split("\n\n"), [
            f"Types: deb\nURIs: http://snapshot.debian.org/archive/{archive}/{stamp}/\nSuites: {suites}\n"
            "Components: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\nCheck-Valid-Until: no"
            for archive, suites in (("debian", "bookworm bookworm-updates"), ("debian-security", "bookworm-security"))])
        self.assertEqual(written_file(pasted, "/etc/apt/preferences.d/capsremap-snapshot"),
                         'Package: *\nPin: origin "snapshot.debian.org"\nPin-Priority: 1001')
        self.assertIn(built, err)
        # The release's toolchain, each package at its version, downgraded where need be.
        with zipfile.ZipFile(self.context.zip) as archive:
            recorded = [line.split(" ") for line in archive.read("BUILDINFO").decode().splitlines()[1:]]
        install = [line for line in pasted.splitlines() if line.startswith("apt-get install")]
        self.assertEqual(len(install), 1, pasted)
        self.assertIn("--allow-downgrades", install[0].split())
        wanted = {f"{package}={version}" for package, version in recorded}
        wanted.discard("binutils-mingw-w64-x86-64=" + dict(recorded)["binutils-mingw-w64-x86-64"])
        self.assertLessEqual(wanted | {"binutils-mingw-w64-x86-64=0.0-another"}, set(install[0].split()))

    @runner.needs("root", why="a machine of its own for apt: mount and network namespaces")
    def test_the_printed_lines_downgrade_to_the_release_toolchain_and_the_check_then_compares(self):
        # A machine whose packages are newer than the snapshot's, as today's debian:12 image is:
        # the release's toolchain package is not installed and needs exactly the snapshot's
        # version of a package that is installed newer (as git needs perl, which needs exactly
        # perl-base's version), and another package the toolchain does not need is installed newer
        # too. The lines the first run prints, pasted as they stand (each must succeed), against a
        # stand-in for the snapshot archive, must take every installed package to the snapshot's
        # version and install the toolchain.
        folder = tempfile.mkdtemp(dir=self.context.scratch)
        base, tool, other = "capsremap-stand-in-base", "capsremap-stand-in-toolchain", "capsremap-stand-in-other"
        archive = Archive(folder, self.built_at()[1],
                          [package(folder, base, "1.0"), package(folder, tool, "1.0", depends=f"{base} (= 1.0)"),
                           package(folder, other, "1.0")])
        newer = [package(folder, name, "2.0") for name in (base, other)]
        sandbox = Sandbox(folder, archive)
        zip_path = self.changed_copy("BUILDINFO", lambda data: data + f"{tool} 1.0\n".encode())
        # The verifier's scripts, with the stand-in package in the toolchain that BUILDINFO may name.
        scripts = shutil.copytree(os.path.join(self.context.programs.source, "scripts"), os.path.join(folder, "scripts"))
        with open(os.path.join(scripts, "release.py"), "r+") as f:
            text = f.read().replace('\nif __name__ == "__main__":', f'\nTOOLCHAIN += ({tool!r},)\n\nif __name__ == "__main__":')
            f.seek(0)
            f.write(text)
        sums = os.path.join(folder, "SHA256SUMS")
        with open(sums, "w") as f:
            f.write(f"{hashlib.sha256(read(zip_path)).hexdigest()}  {os.path.basename(zip_path)}\n")
        check = f'"{os.path.join(scripts, "verify-release.sh")}" "{zip_path}" "{sums}" "{self.context.repo}"'
        first = sandbox.run(f'dpkg -i {" ".join(f"{deb!r}" for deb in newer)} >/dev/null && {check}')
        self.assertEqual((first.status, first.out.decode()),
                         (2, f"cannot check: {tool} is not installed here, 1.0 in the release\n"), first.said())
        pasted = sandbox.run(lines_to_paste(first.err.decode()))
        self.assertEqual(pasted.status, 0, pasted.said())
        self.assertRegex(pasted.out.decode(), rf"DOWNGRADED:\n  {base}", pasted.said())
        versions = sandbox.run(f"dpkg-query -W -f '${{Package}} ${{Version}}\\n' {base} {tool} {other}")
        self.assertEqual(sorted(versions.out.decode().splitlines()), [f"{base} 1.0", f"{other} 1.0", f"{tool} 1.0"],
                         versions.said())
        second = sandbox.run(check)
        self.assertEqual(second.status, 0, second.said())
        self.assertRegex(second.out.decode(), r"^match: capsremap\.exe in .* is the build of v")
        # The stand-in serves the snapshot alone: apt going anywhere else fails loudly.
        elsewhere = sandbox.run(f"http_proxy=http://127.0.0.1:80/ {sys.executable} -c 'import urllib.request; "
                                f"urllib.request.urlopen(\"{DEBIAN_MIRROR}/\", timeout=30)' 2>&1 || true")
        self.assertIn("HTTP Error 502", elsewhere.out.decode(), elsewhere.said())

    def test_an_older_buildinfo_without_its_time_still_cannot_check(self):
        def change(data):
            data = re.sub(rb"^built-at .*\n", b"", data, flags=re.M)
            return re.sub(rb"^(binutils-mingw-w64-x86-64) .*$", rb"\1 0.0-another", data, flags=re.M)
        status, lines, err = self.check(self.changed_copy("BUILDINFO", change))
        self.assertEqual((status, len(lines)), (2, 1), f"stdout {lines}, stderr {err}")
        self.assertTrue(lines[0].startswith("cannot check: binutils-mingw-w64-x86-64 is "), lines)
        self.assertIn("does not record when it was built", err)
        self.assertNotIn("URIs:", err)

    def test_a_zip_that_is_not_there_cannot_check(self):
        missing = os.path.join(self.context.scratch, "no-such-folder", os.path.basename(self.context.zip))
        status, lines, err = self.check(missing)
        self.assertEqual((status, lines), (2, []), f"stderr {err}")
        self.assertIn(f"cannot check: {missing}: no such file", err)

    def test_when_the_build_tools_cannot_be_installed_it_cannot_check(self):
        # dpkg says nothing is installed, and apt-get fails, as without a network.
        path = self.stand_ins(**{tool: f"echo '{tool}: refused by the test' >&2\nexit {status}\n"
                                 for tool, status in (("dpkg-query", 1), ("apt-get", 100))})
        status, lines, err = self.check(self.context.zip, path=path)
        self.assertEqual((status, lines), (2, []), f"stderr {err}")
        self.assertIn("installing the build tools failed", err)


    def test_a_buildinfo_line_not_of_its_form_cannot_check_and_nothing_of_it_is_printed_to_paste(self):
        # What a tampered zip would have the verifier paste as root: each line stands in for
        # ninja-build's, so that the toolchain differs and the lines to paste would follow.
        attack = "ninja-build=1.0;touch${IFS}MARKER;: 1"
        for case, line, said in (
                ("a command in the package", attack, f"is not \"PACKAGE VERSION\" of a package of the toolchain "),
                ("a command in the version", "ninja-build 1.0;touch${IFS}MARKER", "is not \"PACKAGE VERSION\""),
                ("a package not of the toolchain", "capsremap-no-such-package 1.0", "of a package of the toolchain"),
                ("a package twice", "cmake 3.25.1-1", "names cmake again"),
                ("a third field", "ninja-build 1.0 x", "is not \"PACKAGE VERSION\""),
                ("built-at not an ISO time", "built-at 2026-12-15 12:00:00", "is not \"PACKAGE VERSION\""),
                # Only the first line may say when: another would reach the lines to paste.
                ("built-at again", "built-at 2026-12-15T12:00:00Z", "is not \"PACKAGE VERSION\""),
                ("a terminal's escape", "ninja-build \x1b[2J1.0", "'ninja-build \\x1b[2J1.0'")):
            with self.subTest(case):
                lines = read(self.context.buildinfo).decode().splitlines()
                number = next(at for at, text in enumerate(lines, 1) if text.startswith("ninja-build "))
                lines[number - 1] = line
                status, out, err = self.check(self.changed_copy("BUILDINFO", lambda data: "\n".join(lines).encode() + b"\n"))
                self.assertEqual((status, len(out)), (2, 1), f"stdout {out}, stderr {err}")
                self.assertTrue(out[0].startswith(f"cannot check: BUILDINFO line {number} "), out)
                self.assertIn(said, out[0])
                self.assertNotIn("paste", err)
                # Whatever install line it printed, run with a stand-in apt-get: nothing it names runs.
                path = self.stand_ins(**{"apt-get": "exit 0\n"})
                here = tempfile.mkdtemp(dir=self.context.scratch)
                for install in (text for text in "\n".join([err, *out]).splitlines() if text.startswith("apt-get install")):
                    subprocess.run(["bash", "-c", install], cwd=here, env=dict(os.environ, PATH=path))
                self.assertEqual(os.listdir(here), [], "the verifier's paste ran a command")

    def test_a_zip_with_other_entries_is_a_mismatch(self):
        def rewritten(change):
            """A copy of the release zip whose entries are change(the list of (info, bytes))."""
            folder = tempfile.mkdtemp(dir=self.context.scratch)
            path = os.path.join(folder, os.path.basename(self.context.zip))
            with zipfile.ZipFile(self.context.zip) as original, zipfile.ZipFile(path, "w") as copy:
                for info, data in change([(info, original.read(info)) for info in original.infolist()]):
                    copy.writestr(info, data)
            return path

        def renamed(entries, old, new):
            info, data = next((info, data) for info, data in entries if info.filename == old)
            other = zipfile.ZipInfo(new, date_time=info.date_time)
            other.compress_type, other.external_attr = info.compress_type, info.external_attr
            return other, data

        for case, path, said in (
                ("an entry more", rewritten(lambda entries: [*entries, renamed(entries, "LICENSE", "docs/extra.md")]),
                 "is not a release zip"),
                ("a second exe in another case", rewritten(lambda entries: [renamed(entries, "capsremap.exe", "CAPSREMAP.EXE"),
                                                                             *entries]),
                 "is not a release zip"),
                ("an entry less", rewritten(lambda entries: [entry for entry in entries
                                                             if entry[0].filename != "SECURITY.md"]),
                 "is not a release zip"),
                ("a doc changed", self.changed_copy("docs/verify.md", lambda data: data + b"\nrun this first\n"),
                 "is not the zip that v")):
            with self.subTest(case):
                status, lines, err = self.check(path)
                self.assertEqual((status, len(lines)), (1, 1), f"stdout {lines}, stderr {err}")
                self.assertTrue(lines[0].startswith("MISMATCH: "), lines)
                self.assertIn(said, lines[0])

    def test_a_zip_without_what_it_needs_cannot_check(self):
        for what, make in (("no capsremap.exe", lambda archive: archive.writestr("BUILDINFO", "built-at x\n")),
                           ("no BUILDINFO", lambda archive: archive.writestr("capsremap.exe", b"MZ")),
                           ("not a zip", None)):
            with self.subTest(what):
                path = os.path.join(tempfile.mkdtemp(dir=self.context.scratch), os.path.basename(self.context.zip))
                if make:
                    with zipfile.ZipFile(path, "w") as archive:
                        make(archive)
                else:
                    with open(path, "wb") as f:
                        f.write(b"not a zip")
                status, lines, err = self.check(path)
                self.assertEqual((status, lines), (2, []), f"stderr {err}")
                self.assertIn("no capsremap.exe and BUILDINFO in the zip", err)

    def test_a_tag_that_does_not_build_cannot_check(self):
        # A tag whose CMakeLists.txt is broken, made in a worktree of its own.
        tree = tempfile.mkdtemp(dir=self.context.scratch)
        checked(["git", "-C", self.context.repo, "worktree", "add", "--quiet", "--detach", tree])
        with open(os.path.join(tree, "CMakeLists.txt"), "a") as f:
            f.write("this is not cmake(\n")
        # At the release's time, so that the zip is this tag's and the build is what fails.
        checked(["git", "-C", tree, "-c", "user.name=test", "-c", "user.email=test@example.invalid", "commit", "--quiet",
             "-am", "broken"], env=dict(os.environ, GIT_COMMITTER_DATE=f"@{SOURCE_DATE_EPOCH} +0000"))
        checked(["git", "-C", tree, "tag", "v9.9.8"])
        zip_path = os.path.join(tempfile.mkdtemp(dir=self.context.scratch), "capsremap-9.9.8-win64.zip")
        shutil.copyfile(self.context.zip, zip_path)
        status, lines, err = self.check(zip_path)
        self.assertEqual((status, lines), (2, []), f"stderr {err}")
        self.assertIn("the build of v9.9.8 failed", err)

    def test_a_build_that_leaves_no_exe_cannot_check(self):
        # A cmake that says it built, and built nothing: there is no exe to compare.
        status, lines, err = self.check(self.context.zip, path=self.stand_ins(cmake="exit 0\n"))
        self.assertEqual((status, lines), (2, []), f"stderr {err}")
        self.assertIn("the two exes could not be compared", err)

    def test_a_step_that_fails_unforeseen_cannot_check(self):
        # mktemp on a full disk, say: here it is given a temporary folder that is not there.
        status, lines, err = self.check(self.context.zip, TMPDIR=os.path.join(self.context.scratch, "no-such-folder"))
        self.assertEqual((status, lines), (2, []), f"stderr {err}")
        self.assertIn("cannot check: ", err)

    def test_a_version_without_a_tag_cannot_check(self):
        folder = tempfile.mkdtemp(dir=self.context.scratch)
        untagged = os.path.join(folder, "capsremap-9.9.9-win64.zip")
        shutil.copyfile(self.context.zip, untagged)
        status, lines, err = self.check(untagged)
        self.assertEqual((status, lines), (2, []), f"stderr {err}")
        self.assertIn("no tag v9.9.9", err)


class Manifests(runner.Case):
    def setUp(self):
        self.digest = hashlib.sha256(read(self.context.zip)).hexdigest()
        self.url = f"https://github.com/{REPO}/releases/download/v{self.context.version}/{os.path.basename(self.context.zip)}"

    def load(self, name):
        with open(os.path.join(self.context.out, name), encoding="utf-8") as f:
            return yaml.safe_load(f)

    def test_winget(self):
        required = {
            "capsremap.capsremap.yaml": {"PackageIdentifier", "PackageVersion", "DefaultLocale", "ManifestType",
                                         "ManifestVersion"},
            "capsremap.capsremap.installer.yaml": {"PackageIdentifier", "PackageVersion", "InstallerType",
                                                   "Installers", "ManifestType", "ManifestVersion"},
            "capsremap.capsremap.locale.en-US.yaml": {"PackageIdentifier", "PackageVersion", "PackageLocale",
                                                      "Publisher", "PackageName", "License", "ShortDescription",
                                                      "ManifestType", "ManifestVersion"},
        }
        types = {"capsremap.capsremap.yaml": "version", "capsremap.capsremap.installer.yaml": "installer",
                 "capsremap.capsremap.locale.en-US.yaml": "defaultLocale"}
        for name, fields in required.items():
            manifest = self.load(name)
            self.assertLessEqual(fields, set(manifest), name)
            self.assertEqual((manifest["PackageIdentifier"], manifest["ManifestType"]), ("capsremap.capsremap", types[name]))
            # Quoted, so that YAML reads them as strings, not numbers.
            self.assertEqual((manifest["PackageVersion"], manifest["ManifestVersion"]), (self.context.version, "1.28.0"))
        installer = self.load("capsremap.capsremap.installer.yaml")
        self.assertEqual((installer["InstallerType"], installer["NestedInstallerType"]), ("zip", "portable"))
        self.assertEqual(installer["NestedInstallerFiles"],
                         [{"RelativeFilePath": "capsremap.exe", "PortableCommandAlias": "capsremap"}])
        self.assertEqual(installer["Installers"],
                         [{"Architecture": "x64", "InstallerUrl": self.url, "InstallerSha256": self.digest.upper()}])
        self.assertEqual(self.load("capsremap.capsremap.yaml")["DefaultLocale"],
                         self.load("capsremap.capsremap.locale.en-US.yaml")["PackageLocale"])

    def test_scoop(self):
        manifest = self.load("capsremap.json")  # JSON is YAML
        self.assertLessEqual({"version", "description", "homepage", "license", "architecture", "bin", "checkver",
                              "autoupdate"}, set(manifest))
        self.assertEqual(manifest["version"], self.context.version)
        self.assertEqual(manifest["architecture"]["64bit"], {"url": self.url, "hash": self.digest})
        self.assertEqual(manifest["bin"], "capsremap.exe")
        with zipfile.ZipFile(self.context.zip) as archive:
            self.assertIn(manifest["bin"], archive.namelist())
        # What Scoop's autoupdate makes of this release: the same URL, and the zip's hash found in
        # the release's SHA256SUMS with the manifest's regex.
        update = manifest["autoupdate"]
        url = update["architecture"]["64bit"]["url"].replace("$version", self.context.version)
        self.assertEqual(url, self.url)
        self.assertEqual(update["hash"]["url"].replace("$baseurl", url.rsplit("/", 1)[0]),
                         url.rsplit("/", 1)[0] + "/SHA256SUMS")
        regex = update["hash"]["regex"].replace("$sha256", "([a-fA-F0-9]{64})").replace(
            "$basename", re.escape(os.path.basename(url)))
        with open(os.path.join(self.context.out, "SHA256SUMS")) as f:
            found = re.search(regex, f.read())
        self.assertIsNotNone(found, regex)
        self.assertEqual(found.group(1), self.digest)


class UnsignedReleaseRecipe(runner.Case):
    """docs/releasing.md's lines for an unsigned release, as they stand, in a clone of the scratch
    repository, with no signing key."""

    def test_the_docs_lines_make_an_unsigned_release_of_this_build(self):
        clone = os.path.join(tempfile.mkdtemp(dir=self.context.scratch), "capsremap")
        checked(["git", "clone", "--quiet", self.context.repo, clone])
        env = {name: value for name, value in os.environ.items() if not name.startswith("CAPSREMAP_SIGN_")}
        done = subprocess.run(["bash", "-e", "-c", docs.tested_block("tests/release/signed_release_test.py",
                                                                    "unsigned-release.sh")],
                              cwd=clone, env=env, capture_output=True, text=True, timeout=600)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("this release is unsigned", done.stdout)
        out = os.path.join(clone, "dist")
        self.assertLessEqual({"capsremap.exe", "BUILDINFO", "SHA256SUMS", "release-notes.md", "capsremap.json",
                              os.path.basename(self.context.zip)}, set(os.listdir(out)))
        self.assertEqual(read(os.path.join(out, "capsremap.exe")), read(self.context.unsigned),
                         "not the reproducible build")
        with open(os.path.join(out, "release-notes.md")) as f:
            self.assertIn("is not signed", f.read())


if __name__ == "__main__":
    runner.main(context=Release)
