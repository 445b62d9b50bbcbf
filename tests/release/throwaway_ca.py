"""Throwaway certificates for the signing tests, made with openssl for one test run, and the check
of a signature against them."""
import os
import subprocess

from support.processes import checked


def verify(exe, ca, tsa_ca=None):
    """osslsigncode's verdict on the signature of `exe` against `ca` (and `tsa_ca` for its
    timestamp): its status and all it said."""
    command = ["osslsigncode", "verify", "-CAfile", ca, "-in", exe]
    if tsa_ca:
        command += ["-TSA-CAfile", tsa_ca]
    done = subprocess.run(command, capture_output=True, text=True)
    return done.returncode, done.stdout + done.stderr


def make_ca(folder, name):
    """A CA and a code-signing certificate it issued; returns the CA's PEM and the signer's PKCS#12."""
    config = os.path.join(folder, "openssl.cnf")
    with open(config, "w") as f:
        f.write("[req]\ndistinguished_name = dn\n[dn]\n"
                "[ca]\nbasicConstraints = critical, CA:true\nkeyUsage = critical, keyCertSign, cRLSign\n"
                "subjectKeyIdentifier = hash\n"
                "[signer]\nbasicConstraints = critical, CA:false\nkeyUsage = critical, digitalSignature\n"
                "extendedKeyUsage = codeSigning\nsubjectKeyIdentifier = hash\nauthorityKeyIdentifier = keyid\n")
    path = lambda suffix: os.path.join(folder, f"{name}-{suffix}")  # noqa: E731
    checked(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", path("ca.key"), "-out", path("ca.pem"),
         "-subj", f"/CN={name} test CA", "-days", "2", "-config", config, "-extensions", "ca"])
    checked(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", path("signer.key"), "-out", path("signer.csr"),
         "-subj", f"/CN={name} test signer", "-config", config])
    checked(["openssl", "x509", "-req", "-in", path("signer.csr"), "-CA", path("ca.pem"), "-CAkey", path("ca.key"),
         "-CAcreateserial", "-out", path("signer.pem"), "-days", "2", "-extfile", config, "-extensions", "signer"])
    with open(path("password"), "w") as f:
        f.write("throwaway\n")
    checked(["openssl", "pkcs12", "-export", "-out", path("signer.p12"), "-inkey", path("signer.key"), "-in",
         path("signer.pem"), "-certfile", path("ca.pem"), "-passout", f"file:{path('password')}"])
    return path("ca.pem"), path("signer.p12"), path("password")


def make_tsa(folder):
    """An RFC 3161 timestamp authority: its CA, and an openssl ts configuration that answers with a
    certificate that CA issued (extended key usage timeStamping, critical). Returns the CA's PEM and
    the configuration's path."""
    config = os.path.join(folder, "tsa.cnf")
    path = lambda name: os.path.join(folder, f"tsa-{name}")  # noqa: E731
    with open(config, "w") as f:
        f.write("[req]\ndistinguished_name = dn\n[dn]\n"
                "[ca]\nbasicConstraints = critical, CA:true\nkeyUsage = critical, keyCertSign, cRLSign\n"
                "subjectKeyIdentifier = hash\n"
                "[tsa_cert]\nbasicConstraints = critical, CA:false\nkeyUsage = critical, digitalSignature\n"
                "extendedKeyUsage = critical, timeStamping\nsubjectKeyIdentifier = hash\n"
                "authorityKeyIdentifier = keyid\n"
                "[tsa]\ndefault_tsa = tsa_config\n"
                f"[tsa_config]\nserial = {path('serial')}\nsigner_cert = {path('signer.pem')}\n"
                f"certs = {path('ca.pem')}\nsigner_key = {path('signer.key')}\nsigner_digest = sha256\n"
                "default_policy = 1.2.3.4.1\ndigests = sha256, sha384, sha512\naccuracy = secs:1\n"
                "ess_cert_id_chain = no\ness_cert_id_alg = sha256\n")
    with open(path("serial"), "w") as f:
        f.write("01\n")
    checked(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", path("ca.key"), "-out", path("ca.pem"),
         "-subj", "/CN=capsremap test TSA CA", "-days", "2", "-config", config, "-extensions", "ca"])
    checked(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", path("signer.key"), "-out", path("signer.csr"),
         "-subj", "/CN=capsremap test TSA", "-config", config])
    checked(["openssl", "x509", "-req", "-in", path("signer.csr"), "-CA", path("ca.pem"), "-CAkey", path("ca.key"),
         "-CAcreateserial", "-out", path("signer.pem"), "-days", "2", "-extfile", config, "-extensions", "tsa_cert"])
    return path("ca.pem"), config
