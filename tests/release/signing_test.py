#!/usr/bin/env python3
"""scripts/sign.sh on the routes a real key takes, with keys and servers made for the run.

Runs on: windows

The signing needs osslsigncode and softhsm2, not Wine.

  signing_test.py --programs BUILD/tests/programs.json

PKCS#11: a SoftHSM2 token, in a configuration of its own, holds the throwaway signer's key;
sign.sh signs through it with the token's URI, the chain file and the PIN file. The signature
verifies against the throwaway CA and strips back to the exe byte for byte; a wrong PIN fails
with a message and leaves no file.
Timestamps: RFC 3161 servers on 127.0.0.1, one that answers (openssl ts -reply behind an HTTP
handler) and one that accepts a connection and never replies. A list with the stalled one first
is stamped by the second within the time limit, with the key used once; the stalled one alone
fails in bounded time. A CA file that did not issue the signer fails the signing.
osslsigncode runs through a wrapper first on PATH that counts its signing calls.
"""
import http.server
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

from support import runner
from support.processes import checked
from throwaway_ca import make_ca, make_tsa, verify

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
SIGN = os.path.join(ROOT, "scripts", "sign.sh")
RELEASE = os.path.join(ROOT, "scripts", "release.py")
SOFTHSM = "/usr/lib/softhsm/libsofthsm2.so"


def read(path):
    with open(path, "rb") as f:
        return f.read()


def environment(wrappers, more, **settings):
    """Only the given CAPSREMAP_SIGN_* settings and the variables `more`, with the folder `wrappers`
    first on PATH."""
    env = {name: os.environ[name] for name in ("PATH", "HOME") if name in os.environ}
    env["PATH"] = wrappers + os.pathsep + env.get("PATH", os.defpath)
    env.update(more)
    env.update({f"CAPSREMAP_SIGN_{name}": value for name, value in settings.items()})
    return env


def sign(exe, out, wrappers, more, **settings):
    """sign.sh on `exe` with only the given CAPSREMAP_SIGN_* settings and the variables `more`, the
    folder `wrappers` first on PATH; its status, stderr and time."""
    started = time.monotonic()
    done = subprocess.run([SIGN, exe, out], capture_output=True, text=True, env=environment(wrappers, more, **settings),
                          timeout=300)
    return done.returncode, done.stderr, time.monotonic() - started


class Scratch(runner.Case):
    more = {}  # variables the signing tools need beside the settings

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="capsremap-signing-")
        cls.ca, cls.p12, cls.p12_password = make_ca(cls.folder, "capsremap")
        cls.out = os.path.join(cls.folder, "signed.exe")
        # osslsigncode as sign.sh finds it: the real one, each command word written to a log first.
        cls.wrappers = os.path.join(cls.folder, "bin")
        cls.calls = os.path.join(cls.folder, "osslsigncode.calls")
        os.makedirs(cls.wrappers)
        real = shutil.which("osslsigncode")
        with open(os.path.join(cls.wrappers, "osslsigncode"), "w") as f:
            f.write(f'#!/bin/sh\necho "$1" >> "{cls.calls}"\nexec "{real}" "$@"\n')
        os.chmod(os.path.join(cls.wrappers, "osslsigncode"), 0o755)

    @classmethod
    def tearDownClass(cls):
        checked(["rm", "-rf", cls.folder])

    def setUp(self):
        for path in (self.out, self.calls):
            if os.path.exists(path):
                os.remove(path)

    def sign_with(self, **settings):
        return sign(self.context.capsremap, self.out, self.wrappers, self.more, **settings)

    def release_with(self, **settings):
        """scripts/release.py on the exe with these settings, where signing must fail: it must fail
        too, with no release files; returns what it said on stderr."""
        out, status, said = self.release(**settings)
        self.assertNotEqual(status, 0, f"release.py went on after a failed signing: {said}")
        left = [name for name in os.listdir(out) if name.endswith(".zip") or name == "SHA256SUMS"]
        self.assertEqual(left, [], "release files made after a failed signing")
        return said.stderr

    def release(self, **settings):
        """scripts/release.py on the exe with these settings: its output folder, status and output."""
        out = tempfile.mkdtemp(dir=self.folder)
        buildinfo = os.path.join(self.folder, "BUILDINFO")
        with open(buildinfo, "w") as f:
            f.write("built-at 2026-01-01T00:00:00Z\n")
        done = subprocess.run([sys.executable, RELEASE, "--exe", self.context.capsremap, "--repo", "example/capsremap",
                               "--out", out, "--buildinfo", buildinfo], capture_output=True, text=True,
                              env=environment(self.wrappers, self.more, **settings), timeout=300)
        return out, done.returncode, done

    def osslsigncode_calls(self):
        """The command word of each osslsigncode call since the test began (sign, add, verify...)."""
        if not os.path.exists(self.calls):
            return []
        with open(self.calls) as f:
            return f.read().split()

    def assert_failed_cleanly(self, status, err, *said):
        self.assertNotIn(status, (0, 3), f"a failed signing must fail; stderr {err}")
        for text in said:
            self.assertIn(text, err)
        self.assertFalse(os.path.exists(self.out), "a failed signing left an output file")


class Pkcs11(Scratch):
    """The key in a SoftHSM2 token, as it would be in a hardware token or a cloud key service."""

    PIN = "4711"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        tokens = os.path.join(cls.folder, "tokens")
        os.makedirs(tokens)
        cls.conf = os.path.join(cls.folder, "softhsm2.conf")
        with open(cls.conf, "w") as f:
            f.write(f"directories.tokendir = {tokens}\nobjectstore.backend = file\nlog.level = ERROR\n")
        cls.more = {"SOFTHSM2_CONF": cls.conf}  # sign.sh passes it on to the module
        key = os.path.join(cls.folder, "capsremap-signer.key")
        p8 = os.path.join(cls.folder, "signer.p8")
        checked(["openssl", "pkcs8", "-topk8", "-nocrypt", "-in", key, "-out", p8])
        token_env = dict(os.environ, **cls.more)
        checked(["softhsm2-util", "--init-token", "--free", "--label", "capsremap-test", "--pin", cls.PIN,
                 "--so-pin", "123456"], env=token_env)
        checked(["softhsm2-util", "--import", p8, "--token", "capsremap-test", "--label", "signer", "--id", "01",
                 "--pin", cls.PIN], env=token_env)
        cls.chain = os.path.join(cls.folder, "chain.pem")
        with open(cls.chain, "wb") as f:
            f.write(read(os.path.join(cls.folder, "capsremap-signer.pem")) + read(cls.ca))

    def pin_file(self, pin):
        path = os.path.join(self.folder, "pin")
        with open(path, "w") as f:
            f.write(pin + "\n")
        return path

    def token(self, pin):
        return dict(PKCS11_MODULE=SOFTHSM, PKCS11_KEY="pkcs11:token=capsremap-test;object=signer;type=private",
                    CERTS=self.chain, PASSWORD_FILE=self.pin_file(pin), CAFILE=self.ca)

    def sign(self, pin):
        return self.sign_with(**self.token(pin))

    def test_signs_verifies_and_strips_back_to_the_build(self):
        status, err, _ = self.sign(self.PIN)
        self.assertEqual(status, 0, err)
        status, said = verify(self.out, self.ca)
        self.assertEqual(status, 0, said)
        stripped = os.path.join(self.folder, "stripped.exe")
        checked(["osslsigncode", "remove-signature", "-in", self.out, "-out", stripped])
        self.assertEqual(read(stripped), read(self.context.capsremap), "signed through the token and stripped, it is not the build")

    def test_a_wrong_pin_fails_with_a_message_and_no_file(self):
        # An output file left from an earlier signing must not pass for this one's.
        with open(self.out, "wb") as f:
            f.write(b"stale")
        status, err, _ = self.sign("0000")
        self.assert_failed_cleanly(status, err, "signing failed")
        self.assertIn("signing failed", self.release_with(**self.token("0000")))

    def test_where_a_key_is_required_a_token_without_a_timestamp_server_fails(self):
        # A hardware token or a cloud key is the route a real certificate takes.
        status, err, _ = self.sign_with(REQUIRED="1", **self.token(self.PIN))
        self.assert_failed_cleanly(status, err, "CAPSREMAP_SIGN_TIMESTAMP_URL names no server")
        self.assertEqual(self.osslsigncode_calls(), [], "the key was used")


class TimestampHandler(http.server.BaseHTTPRequestHandler):
    config = None  # the TSA's openssl configuration

    def do_POST(self):  # noqa: N802 (http.server's name)
        query = self.rfile.read(int(self.headers["Content-Length"]))
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "query"), "wb") as f:
                f.write(query)
            done = subprocess.run(["openssl", "ts", "-reply", "-config", self.config, "-queryfile",
                                   os.path.join(folder, "query"), "-out", os.path.join(folder, "reply")],
                                  capture_output=True)
            if done.returncode != 0:
                self.send_error(500, done.stderr.decode("utf-8", "replace"))
                return
            reply = read(os.path.join(folder, "reply"))
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, format, *args):  # noqa: A002
        pass


class Timestamps(Scratch):
    LIMIT = 5  # seconds for one server
    GIVE_UP = 3  # where the stalled server must be given up: the seconds for one server there

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.tsa_ca, TimestampHandler.config = make_tsa(cls.folder)
        cls.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), TimestampHandler)
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        cls.answers = f"http://127.0.0.1:{cls.server.server_address[1]}"
        # Connections complete in the kernel's backlog; nothing ever reads or answers them.
        cls.stalled_socket = socket.create_server(("127.0.0.1", 0), backlog=16)
        cls.stalls = f"http://127.0.0.1:{cls.stalled_socket.getsockname()[1]}"

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        cls.server.server_close()
        cls.stalled_socket.close()
        super().tearDownClass()

    def sign(self, servers, ca=None, limit=LIMIT):
        return self.sign_with(PKCS12=self.p12, PASSWORD_FILE=self.p12_password, CAFILE=ca or self.ca,
                              TIMESTAMP_URL=" ".join(servers), TIMESTAMP_SECONDS=str(limit))

    def test_a_stalled_server_is_given_up_and_the_next_one_stamps(self):
        status, err, seconds = self.sign([self.stalls, self.answers], limit=self.GIVE_UP)
        self.assertEqual(status, 0, err)
        # A token that asks for its PIN, or counts failed logins, sees the key used once.
        self.assertEqual(self.osslsigncode_calls().count("sign"), 1,
                         f"osslsigncode calls: {self.osslsigncode_calls()}")
        self.assertIn(f"no timestamp from {self.stalls}", err)
        self.assertLess(seconds, self.GIVE_UP + 30, "the stalled server held the signing too long")
        status, said = verify(self.out, self.ca, self.tsa_ca)
        self.assertEqual(status, 0, said)
        # osslsigncode 2.5 says "The signature is timestamped", later ones "Timestamp time".
        self.assertRegex(said, r"The signature is timestamped: |Timestamp time: ")
        self.assertIn("capsremap test TSA", said, "stamped by another authority")

    def test_a_powershell_file_of_the_kit_is_signed_and_stamped_as_the_exe_is(self):
        script = os.path.join(self.folder, "remediate.ps1")
        shutil.copyfile(os.path.join(ROOT, "deploy", "remediate.ps1"), script)
        out = os.path.join(self.folder, "signed.ps1")
        if os.path.exists(out):
            os.remove(out)
        status, err, _ = sign(script, out, self.wrappers, self.more, PKCS12=self.p12, PASSWORD_FILE=self.p12_password,
                              CAFILE=self.ca, TIMESTAMP_URL=self.answers, TIMESTAMP_SECONDS=str(self.LIMIT))
        self.assertEqual(status, 0, err)
        status, said = verify(out, self.ca, self.tsa_ca)
        self.assertEqual(status, 0, said)
        self.assertRegex(said, r"Timestamp time: ")
        stripped = os.path.join(self.folder, "stripped.ps1")
        checked(["osslsigncode", "remove-signature", "-in", out, "-out", stripped])
        self.assertEqual(read(stripped), read(script), "the signed file, its signature off")

    def test_a_ca_file_that_did_not_issue_the_signer_fails(self):
        # As when the release workflow is given the wrong chain or CA file.
        other_ca = os.path.join(self.folder, "other")
        os.makedirs(other_ca, exist_ok=True)
        unrelated, _, _ = make_ca(other_ca, "unrelated")
        status, err, _ = self.sign([], ca=unrelated)
        self.assert_failed_cleanly(status, err, "does not verify against", unrelated)

    def test_where_a_key_is_required_none_and_no_timestamp_fail(self):
        # A key kept as a variable instead of a secret reaches no job: the release must not go
        # out unsigned without a word, nor with a signature that dies with its certificate.
        with open(self.out, "wb") as f:
            f.write(b"stale")
        status, err, _ = self.sign_with(REQUIRED="1")
        self.assert_failed_cleanly(status, err, "CAPSREMAP_SIGN_REQUIRED is 1 but no key is configured")
        status, err, _ = self.sign_with(REQUIRED="1", PKCS12=self.p12, PASSWORD_FILE=self.p12_password)
        self.assert_failed_cleanly(status, err, "CAPSREMAP_SIGN_TIMESTAMP_URL names no server")
        self.assertEqual(self.osslsigncode_calls(), [], "the key was used")
        # Not required: no key is an unsigned release, a key without a server a signature.
        self.assertEqual(self.sign_with()[0], 3)
        status, err, _ = self.sign_with(PKCS12=self.p12, PASSWORD_FILE=self.p12_password)
        self.assertEqual(status, 0, err)

    def test_the_server_list_is_read_whole(self):
        # Spaces or lines alone name no server; servers may come one a line, the first line empty.
        for blank in ("   ", "\n", " \n\t"):
            status, err, _ = self.sign_with(REQUIRED="1", PKCS12=self.p12, PASSWORD_FILE=self.p12_password,
                                            TIMESTAMP_URL=blank)
            self.assert_failed_cleanly(status, err, "CAPSREMAP_SIGN_TIMESTAMP_URL names no server")
        self.assertEqual(self.osslsigncode_calls(), [], "the key was used")
        status, err, _ = self.sign_with(REQUIRED="1", PKCS12=self.p12, PASSWORD_FILE=self.p12_password,
                                        TIMESTAMP_URL=f"\n{self.stalls}\n{self.answers}\n",
                                        TIMESTAMP_SECONDS=str(self.GIVE_UP))
        self.assertEqual(status, 0, err)
        self.assertIn(f"no timestamp from {self.stalls}", err)
        self.assertRegex(verify(self.out, self.ca, self.tsa_ca)[1], r"The signature is timestamped: |Timestamp time: ")

    def test_once_a_server_stamps_the_next_ones_are_not_asked(self):
        status, err, seconds = self.sign([self.answers, self.stalls])
        self.assertEqual(status, 0, err)
        self.assertEqual(self.osslsigncode_calls().count("add"), 1, f"osslsigncode calls: {self.osslsigncode_calls()}")
        self.assertLess(seconds, self.LIMIT, "the stalled server was asked after the first had stamped")

    def test_release_py_fails_where_signing_fails(self):
        for said, settings in (
                ("no key is configured", dict(REQUIRED="1")),
                ("names no server", dict(REQUIRED="1", PKCS12=self.p12, PASSWORD_FILE=self.p12_password)),
                ("does not verify against", dict(PKCS12=self.p12, PASSWORD_FILE=self.p12_password,
                                                 CAFILE=make_ca(tempfile.mkdtemp(dir=self.folder), "unrelated")[0]))):
            with self.subTest(said):
                self.assertIn(said, self.release_with(**settings))

    def test_without_a_key_release_py_tells_of_an_unsigned_release_without_an_error(self):
        out, status, said = self.release()
        self.assertEqual((status, said.stderr), (0, ""), said)
        self.assertIn("this release is unsigned", said.stdout)
        self.assertIn("capsremap-", " ".join(os.listdir(out)))

    def test_when_no_server_answers_signing_fails_in_bounded_time(self):
        status, err, seconds = self.sign([self.stalls], limit=self.GIVE_UP)
        self.assert_failed_cleanly(status, err, "no timestamp server answered", self.stalls)
        self.assertLess(seconds, self.GIVE_UP + 30, "the stalled server held the signing too long")


if __name__ == "__main__":
    runner.main()
