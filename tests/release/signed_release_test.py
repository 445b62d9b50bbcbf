#!/usr/bin/env python3
"""A release made here as the release workflow makes it, signed with a throwaway certificate.

  signed_release_test.py --source DIR --prefix WINEPREFIX --key-dacl EXE --without-admin EXE
                         --shell32-no DLL --shell32-yes DLL --shell32-without DLL [unittest names...]

The working tree as it is (committed or not: the files git tracks or would track) is copied
into a scratch repository, committed there and tagged vX.Y.Z, so that a local run tests the
scripts about to be committed; capsremap.exe is built
there with the windows preset, and scripts/release.py signs it with a code-signing certificate
from a CA made for this run (openssl), zips it and writes SHA256SUMS and the winget and Scoop
manifests. Then: the signature verifies against that CA and no other, and covers the version
resource and the manifest; taking it off gives back the build byte for byte; put on a fresh
rebuild it gives the signed exe byte for byte; scripts/verify-release.sh says match for the
release, mismatch for a copy with one byte changed, and cannot-check for a zip whose BUILDINFO
names another toolchain; the zip's entries carry SOURCE_DATE_EPOCH's time; the signed exe passes end-to-end
scenarios under Wine; the manifests parse and carry the zip's SHA-256, version and URL.
"""
import argparse
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

import yaml

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import docs  # noqa: E402
import unittest_run  # noqa: E402
from throwaway_ca import make_ca, run  # noqa: E402

ARGS = None
REPO = "example/capsremap"
STATE = {}  # what setUpModule made: paths of the scratch repository, the release and the CA
SOURCE_DATE_EPOCH = 1765800000


def build(source):
    """capsremap.exe built from `source` with the windows preset, as the release is."""
    run(["cmake", "--preset", "windows", "-DCAPSREMAP_TESTS=OFF"], cwd=source)
    run(["cmake", "--build", "--preset", "windows", "--target", "capsremap"], cwd=source)
    return os.path.join(source, "build", "windows", "capsremap.exe")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def copy_working_tree(source, repo):
    """A repository at `repo` whose one commit is `source`'s working tree: the files git tracks, as
    they are now, and those it would track; none that it ignores."""
    listed = run(["git", "-C", source, "ls-files", "-z", "--cached", "--others", "--exclude-standard"])
    for name in filter(None, listed.split("\0")):
        path = os.path.join(source, name)
        if os.path.isfile(path):  # a tracked file deleted in the working tree is left out
            os.makedirs(os.path.dirname(os.path.join(repo, name)), exist_ok=True)
            shutil.copy2(path, os.path.join(repo, name))
    run(["git", "init", "--quiet", repo])
    run(["git", "-C", repo, "add", "--all"])
    run(["git", "-C", repo, "-c", "user.name=test", "-c", "user.email=test@example.invalid", "commit", "--quiet",
         "-m", "the working tree"])


def setUpModule():
    scratch = tempfile.mkdtemp(prefix="capsremap-release-")
    STATE["scratch"] = scratch
    repo = os.path.join(scratch, "repo")
    copy_working_tree(ARGS.source, repo)
    with open(os.path.join(repo, "CMakeLists.txt")) as f:
        version = re.search(r"project\(capsremap VERSION (\d+\.\d+\.\d+)", f.read()).group(1)
    run(["git", "-C", repo, "tag", "-f", f"v{version}"])
    ca, p12, password = make_ca(scratch, "capsremap")
    out = os.path.join(scratch, "release")
    # Far from UTC, so that a zip time taken in local time shows (a zone without tzdata).
    env = dict(os.environ, CAPSREMAP_SIGN_PKCS12=p12, CAPSREMAP_SIGN_PASSWORD_FILE=password,
               CAPSREMAP_SIGN_CAFILE=ca, SOURCE_DATE_EPOCH=str(SOURCE_DATE_EPOCH), TZ="JST-9")
    unsigned = build(repo)
    # As the release workflow does it: the toolchain recorded where the exe is built, and the
    # release files written where it is signed.
    buildinfo = os.path.join(scratch, "BUILDINFO.built")
    release = os.path.join(repo, "scripts", "release.py")
    run([sys.executable, release, "--write-buildinfo", buildinfo])
    run([sys.executable, release, "--exe", unsigned, "--repo", REPO, "--out", out, "--buildinfo", buildinfo], env=env)
    STATE.update(repo=repo, version=version, ca=ca, out=out, unsigned=unsigned,
                 signed=os.path.join(out, "capsremap.exe"), zip=os.path.join(out, f"capsremap-{version}-win64.zip"))


def tearDownModule():
    shutil.rmtree(STATE["scratch"], ignore_errors=True)


def verify(exe, ca):
    done = subprocess.run(["osslsigncode", "verify", "-CAfile", ca, "-in", exe], capture_output=True, text=True)
    return done.returncode, done.stdout + done.stderr


class Signing(unittest.TestCase):
    def test_the_release_files(self):
        self.assertEqual(sorted(os.listdir(STATE["out"])), sorted([
            "BUILDINFO", "SHA256SUMS", "capsremap-unsigned.exe", "capsremap.exe", "capsremap.exe.p7s",
            f"capsremap-{STATE['version']}-win64.zip", "capsremap.capsremap.installer.yaml",
            "capsremap.capsremap.locale.en-US.yaml", "capsremap.capsremap.yaml", "capsremap.json", "release-notes.md"]))
        with zipfile.ZipFile(STATE["zip"]) as archive:
            self.assertEqual(archive.namelist(), ["capsremap.exe", "README.md", "README.ja.md", "LICENSE", "SECURITY.md",
                                                  "CONTRIBUTING.md", "docs/deploy.md", "docs/verify.md",
                                                  "docs/releasing.md", "BUILDINFO"])
            self.assertEqual(docs.dead_links_in_zip(archive), [], "links that lead nowhere in the unpacked zip")
            self.assertEqual(archive.read("capsremap.exe"), read(STATE["signed"]), "the zip holds the signed exe")
            self.assertEqual(archive.read("BUILDINFO"), read(os.path.join(STATE["out"], "BUILDINFO")))
            # The release commit's time, so that the same files give the same zip.
            stamp = time.gmtime(SOURCE_DATE_EPOCH)[:6]
            self.assertEqual({info.filename: info.date_time for info in archive.infolist()},
                             {info.filename: stamp for info in archive.infolist()})
        self.assertEqual(read(os.path.join(STATE["out"], "capsremap-unsigned.exe")), read(STATE["unsigned"]))
        # Every file that SHA256SUMS names has that SHA-256, and the zip and both exes are named.
        with open(os.path.join(STATE["out"], "SHA256SUMS")) as f:
            sums = dict(reversed(line.split("  ", 1)) for line in f.read().splitlines())
        for name, digest in sums.items():
            self.assertEqual(hashlib.sha256(read(os.path.join(STATE["out"], name))).hexdigest(), digest, name)
        self.assertLessEqual({os.path.basename(STATE["zip"]), "capsremap.exe", "capsremap-unsigned.exe", "BUILDINFO"},
                             set(sums))

    def test_an_exe_signed_elsewhere_gets_its_release_files_around_it(self):
        # As from a signing service or a token on another machine: no key here, a signed exe given.
        out = os.path.join(STATE["scratch"], "signed-elsewhere")
        env = {name: value for name, value in os.environ.items() if not name.startswith("CAPSREMAP_SIGN_")}
        run([sys.executable, os.path.join(STATE["repo"], "scripts", "release.py"), "--exe", STATE["signed"], "--repo",
             REPO, "--out", out, "--buildinfo", os.path.join(STATE["out"], "BUILDINFO")], env=env)
        self.assertEqual(read(os.path.join(out, "capsremap.exe")), read(STATE["signed"]))
        self.assertEqual(read(os.path.join(out, "capsremap-unsigned.exe")), read(STATE["unsigned"]))
        with open(os.path.join(out, "release-notes.md")) as f:
            self.assertIn("`capsremap.exe` is signed with Authenticode", f.read())
        with zipfile.ZipFile(os.path.join(out, os.path.basename(STATE["zip"]))) as archive:
            self.assertEqual(archive.read("capsremap.exe"), read(STATE["signed"]))
        with open(os.path.join(out, "SHA256SUMS")) as f:
            self.assertIn(f"{hashlib.sha256(read(STATE['signed'])).hexdigest()}  capsremap.exe\n", f.read())

    def test_the_notes_name_the_repository(self):
        with open(os.path.join(STATE["out"], "release-notes.md")) as f:
            text = f.read()
        self.assertIn(f"gh attestation verify FILE -R {REPO}`", text)
        self.assertNotIn("OWNER", text)

    def test_buildinfo_names_this_toolchain(self):
        with open(os.path.join(STATE["out"], "BUILDINFO")) as f:
            recorded = dict(line.split(" ", 1) for line in f.read().splitlines())
        # When it was recorded, in UTC: Debian's snapshot archive of that time has these versions.
        built = time.strptime(recorded.pop("built-at"), "%Y-%m-%dT%H:%M:%SZ")
        self.assertLess(abs(time.mktime(built) - time.mktime(time.gmtime())), 3600 * 6, "not the time it was made")
        self.assertLessEqual({"g++-mingw-w64-x86-64-posix", "gcc-mingw-w64-x86-64-posix-runtime",
                              "binutils-mingw-w64-x86-64", "mingw-w64-x86-64-dev", "cmake", "ninja-build"},
                             set(recorded))
        for package, version in recorded.items():
            self.assertEqual(run(["dpkg-query", "-W", "-f", "${Version}", package]), version, package)

    def test_a_package_dpkg_does_not_know_stops_the_record(self):
        # A shorter BUILDINFO would let a rebuild with another toolchain pass for a check.
        path = os.path.join(STATE["scratch"], "BUILDINFO.unknown")
        script = ("import sys; sys.path.insert(0, sys.argv[1]); import release; "
                  "release.TOOLCHAIN += ('capsremap-no-such-package',); release.write_buildinfo(sys.argv[2])")
        done = subprocess.run([sys.executable, "-c", script, os.path.join(STATE["repo"], "scripts"), path],
                              capture_output=True, text=True)
        self.assertNotEqual(done.returncode, 0, done.stderr)
        self.assertIn("dpkg does not know capsremap-no-such-package", done.stderr)
        self.assertFalse(os.path.exists(path), "a BUILDINFO was written")

    def test_the_signature_verifies_against_its_ca_and_no_other(self):
        status, said = verify(STATE["signed"], STATE["ca"])
        self.assertEqual(status, 0, said)
        other_ca = make_ca(STATE["scratch"], "other")[0]
        status, said = verify(STATE["signed"], other_ca)
        self.assertNotEqual(status, 0, f"verified against a CA that never signed it:\n{said}")

    def test_the_signature_covers_the_version_resource_and_the_manifest(self):
        signed = read(STATE["signed"])
        for what, marker in (("version resource", "FileVersion".encode("utf-16-le")),
                             ("manifest", b'level="asInvoker"')):
            at = signed.index(marker)
            changed = os.path.join(STATE["scratch"], "changed.exe")
            with open(changed, "wb") as f:
                f.write(signed[:at] + bytes([signed[at] ^ 0x20]) + signed[at + 1:])
            status, said = verify(changed, STATE["ca"])
            self.assertNotEqual(status, 0, f"a changed {what} still verifies:\n{said}")

    def test_taking_the_signature_off_gives_the_build_back(self):
        stripped = os.path.join(STATE["scratch"], "stripped.exe")
        run(["osslsigncode", "remove-signature", "-in", STATE["signed"], "-out", stripped])
        self.assertEqual(read(stripped), read(STATE["unsigned"]), "the build, signed and stripped, is not the build")

    def test_the_signature_on_a_fresh_rebuild_is_the_signed_exe(self):
        again = os.path.join(STATE["scratch"], "again")
        run(["git", "clone", "--quiet", STATE["repo"], again])
        rebuilt = build(again)
        signature = os.path.join(STATE["scratch"], "signature.p7s")
        attached = os.path.join(STATE["scratch"], "attached.exe")
        run(["osslsigncode", "extract-signature", "-in", STATE["signed"], "-out", signature])
        run(["osslsigncode", "attach-signature", "-sigin", signature, "-CAfile", STATE["ca"], "-in", rebuilt,
             "-out", attached])
        self.assertEqual(read(attached), read(STATE["signed"]))


class VerifyRelease(unittest.TestCase):
    def check(self, zip_path, path=None):
        env = dict(os.environ, PATH=path) if path else None
        done = subprocess.run([os.path.join(ARGS.source, "scripts", "verify-release.sh"), zip_path, STATE["repo"]],
                              capture_output=True, text=True, timeout=600, env=env)
        return done.returncode, done.stdout.splitlines(), done.stderr

    def test_the_release_matches_its_tag(self):
        status, lines, err = self.check(STATE["zip"])
        self.assertEqual((status, len(lines)), (0, 1), f"stdout {lines}, stderr {err}")
        self.assertRegex(lines[0], r"^match: capsremap\.exe in capsremap-[\d.]+-win64\.zip \(signed\) is the build of v")

    def changed_copy(self, name, change):
        """A copy of the release zip whose entry `name` is change(its bytes)."""
        folder = tempfile.mkdtemp(dir=STATE["scratch"])
        copy_path = os.path.join(folder, os.path.basename(STATE["zip"]))
        with zipfile.ZipFile(STATE["zip"]) as original, zipfile.ZipFile(copy_path, "w") as copy:
            for info in original.infolist():
                data = original.read(info)
                copy.writestr(info, change(data) if info.filename == name else data)
        return copy_path

    def test_one_byte_changed_is_a_mismatch(self):
        def change(data):
            at = data.index(b"stack smashing detected")
            return data[:at] + b"S" + data[at + 1:]
        status, lines, err = self.check(self.changed_copy("capsremap.exe", change))
        self.assertEqual((status, len(lines)), (1, 1), f"stdout {lines}, stderr {err}")
        self.assertTrue(lines[0].startswith("MISMATCH: "), lines)

    def test_another_toolchain_cannot_check(self):
        def change(data):
            return re.sub(rb"^(binutils-mingw-w64-x86-64) .*$", rb"\1 0.0-another", data, flags=re.M)
        status, lines, err = self.check(self.changed_copy("BUILDINFO", change))
        self.assertEqual((status, len(lines)), (2, 1), f"stdout {lines}, stderr {err}")
        here = run(["dpkg-query", "-W", "-f", "${Version}", "binutils-mingw-w64-x86-64"])
        self.assertEqual(lines[0], f"cannot check: binutils-mingw-w64-x86-64 is {here} here, 0.0-another in the release")
        # The apt sources of Debian's snapshot archive at the time BUILDINFO records.
        with zipfile.ZipFile(STATE["zip"]) as archive:
            built = re.search(r"^built-at (\S+)$", archive.read("BUILDINFO").decode(), re.M).group(1)
        stamp = built.replace("-", "").replace(":", "")
        for line in (f"URIs: http://snapshot.debian.org/archive/debian/{stamp}/",
                     f"URIs: http://snapshot.debian.org/archive/debian-security/{stamp}/",
                     "Suites: bookworm bookworm-updates", "Check-Valid-Until: no"):
            self.assertIn(line + "\n", err)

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
        missing = os.path.join(STATE["scratch"], "no-such-folder", os.path.basename(STATE["zip"]))
        status, lines, err = self.check(missing)
        self.assertEqual((status, lines), (2, []), f"stderr {err}")
        self.assertIn(f"cannot check: {missing}: no such file", err)

    def test_when_the_build_tools_cannot_be_installed_it_cannot_check(self):
        # dpkg says nothing is installed, and apt-get fails, as without a network.
        stubs = os.path.join(STATE["scratch"], "failing-apt")
        os.makedirs(stubs, exist_ok=True)
        for tool, status in (("dpkg-query", 1), ("apt-get", 100)):
            with open(os.path.join(stubs, tool), "w") as f:
                f.write(f"#!/bin/sh\necho '{tool}: refused by the test' >&2\nexit {status}\n")
            os.chmod(os.path.join(stubs, tool), 0o755)
        status, lines, err = self.check(STATE["zip"], path=stubs + os.pathsep + os.environ["PATH"])
        self.assertEqual((status, lines), (2, []), f"stderr {err}")
        self.assertIn("installing the build tools failed", err)


    def test_a_package_not_installed_here_cannot_check(self):
        status, lines, err = self.check(self.changed_copy("BUILDINFO", lambda data: data + b"capsremap-no-such-package 1.0\n"))
        self.assertEqual((status, lines), (2, ["cannot check: capsremap-no-such-package is not installed here, 1.0 in "
                                               "the release"]), f"stderr {err}")

    def test_a_version_without_a_tag_cannot_check(self):
        folder = tempfile.mkdtemp(dir=STATE["scratch"])
        untagged = os.path.join(folder, "capsremap-9.9.9-win64.zip")
        shutil.copyfile(STATE["zip"], untagged)
        status, lines, err = self.check(untagged)
        self.assertEqual((status, lines), (2, []), f"stderr {err}")
        self.assertIn("no tag v9.9.9", err)


class Manifests(unittest.TestCase):
    def setUp(self):
        self.digest = hashlib.sha256(read(STATE["zip"])).hexdigest()
        self.url = f"https://github.com/{REPO}/releases/download/v{STATE['version']}/{os.path.basename(STATE['zip'])}"

    def load(self, name):
        with open(os.path.join(STATE["out"], name), encoding="utf-8") as f:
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
            self.assertEqual((manifest["PackageVersion"], manifest["ManifestVersion"]), (STATE["version"], "1.28.0"))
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
        self.assertEqual(manifest["version"], STATE["version"])
        self.assertEqual(manifest["architecture"]["64bit"], {"url": self.url, "hash": self.digest})
        self.assertEqual(manifest["bin"], "capsremap.exe")
        with zipfile.ZipFile(STATE["zip"]) as archive:
            self.assertIn(manifest["bin"], archive.namelist())
        # What Scoop's autoupdate makes of this release: the same URL, and the zip's hash found in
        # the release's SHA256SUMS with the manifest's regex.
        update = manifest["autoupdate"]
        url = update["architecture"]["64bit"]["url"].replace("$version", STATE["version"])
        self.assertEqual(url, self.url)
        self.assertEqual(update["hash"]["url"].replace("$baseurl", url.rsplit("/", 1)[0]),
                         url.rsplit("/", 1)[0] + "/SHA256SUMS")
        regex = update["hash"]["regex"].replace("$sha256", "([a-fA-F0-9]{64})").replace(
            "$basename", re.escape(os.path.basename(url)))
        with open(os.path.join(STATE["out"], "SHA256SUMS")) as f:
            found = re.search(regex, f.read())
        self.assertIsNotNone(found, regex)
        self.assertEqual(found.group(1), self.digest)


class SignedExeUnderWine(unittest.TestCase):
    def test_enable_reset_and_a_refusal(self):
        e2e = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e", "e2e.py")
        command = [sys.executable, e2e, "--target", "wine", "--exe", STATE["signed"], "--prefix", ARGS.prefix]
        for helper in ("reg_value", "key_dacl", "without_admin", "exit_with", "shell32_no", "shell32_yes",
                       "shell32_without"):
            command += ["--" + helper.replace("_", "-"), getattr(ARGS, helper)]
        command += ["--backup", os.path.join(STATE["scratch"], "keyboard-layout.backup.json")]
        command += ["-k", "enable_creates_the_value", "-k", "reset_deletes_the_value", "-k", "*_enable_refused"]
        done = subprocess.run(command, capture_output=True, text=True, timeout=600)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("Ran 3 tests", done.stderr)


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    for option in ("--source", "--prefix", "--reg-value", "--key-dacl", "--exit-with", "--without-admin", "--shell32-no", "--shell32-yes",
                   "--shell32-without"):
        parser.add_argument(option, required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.source = os.path.abspath(ARGS.source)
    unittest_run.run(rest)


if __name__ == "__main__":
    main()
