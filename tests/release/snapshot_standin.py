"""A stand-in for Debian's snapshot archive, and a machine of its own to paste apt lines into.

Archive(folder, stamp) is an apt archive laid out as snapshot.debian.org serves it at that time
(archive/debian/STAMP with bookworm and bookworm-updates, archive/debian-security/STAMP with
bookworm-security), holding the packages given, and signed with a throwaway key.

Sandbox(folder, archive).run(command) runs shell commands (bash -e: the first that fails ends
them) as root in mount and network
namespaces of its own, where /etc/apt is a debian:12 image's, dpkg's database and apt's lists
and logs are copies kept in the folder from one run to the next, apt reaches snapshot.debian.org
through a proxy on this machine (127.0.0.1:80, which serves the archive and nothing else), and the
Debian archive key is the stand-in's: what the command does to the packages changes the copies
only. A proxy rather than /etc/hosts, which a bare Debian root may not have. Root only.

  snapshot_standin.py serve ROOT COMMAND   (what Sandbox runs inside the namespaces)
"""
import functools
import http.server
import os
import shutil
import subprocess
import sys
import threading
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
from support import processes
from support.processes import checked

SUITES = {"debian": ("bookworm", "bookworm-updates"), "debian-security": ("bookworm-security",)}
KEYRING = "/usr/share/keyrings/debian-archive-keyring.gpg"
# What a debian:12 image's sources name, with a mirror whose name cannot resolve: inside the
# sandbox only the stand-in answers.
DEBIAN_MIRROR = "http://debian-mirror.invalid/debian"
DEBIAN_SOURCES = f"""Types: deb
URIs: {DEBIAN_MIRROR}
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
"""


def package(folder, name, version, depends=None):
    """A .deb of `name` at `version` that installs no file, and needs `depends` (apt's syntax)."""
    root = os.path.join(folder, f"{name}-{version}")
    os.makedirs(os.path.join(root, "DEBIAN"))
    with open(os.path.join(root, "DEBIAN", "control"), "w") as f:
        f.write(f"Package: {name}\nVersion: {version}\nArchitecture: all\nMaintainer: capsremap tests <tests@example.invalid>\n"
                + (f"Depends: {depends}\n" if depends else "") + "Description: stands in for a Debian package\n")
    deb = os.path.join(folder, f"{name}_{version}_all.deb")
    checked(["dpkg-deb", "--root-owner-group", "--build", root, deb])
    return deb


class Archive:
    def __init__(self, folder, stamp, debs):
        self.root = os.path.join(folder, "www")
        gnupg = os.path.join(folder, "gnupg")
        os.makedirs(gnupg, mode=0o700)
        env = dict(os.environ, GNUPGHOME=gnupg)
        checked(["gpg", "--batch", "--passphrase", "", "--quick-gen-key", "capsremap stand-in snapshot", "ed25519", "sign",
             "never"], env=env)
        self.keyring = os.path.join(folder, "keyring.gpg")
        with open(self.keyring, "wb") as f:
            f.write(subprocess.run(["gpg", "--export"], env=env, capture_output=True, check=True).stdout)
        for archive, suites in SUITES.items():
            base = os.path.join(self.root, "archive", archive, stamp)
            pool = os.path.join(base, "pool", "main")
            os.makedirs(pool)
            for deb in debs if archive == "debian" else ():
                shutil.copy(deb, pool)
            for suite in suites:
                binary = os.path.join(base, "dists", suite, "main", "binary-amd64")
                os.makedirs(binary)
                listing = checked(["apt-ftparchive", "packages", "pool/main"], cwd=base) if suite == "bookworm" else ""
                with open(os.path.join(binary, "Packages"), "w") as f:
                    f.write(listing)
                dists = os.path.join(base, "dists", suite)
                release = checked(["apt-ftparchive", "-o", f"APT::FTPArchive::Release::Suite={suite}",
                               "-o", f"APT::FTPArchive::Release::Codename={suite}",
                               "-o", "APT::FTPArchive::Release::Components=main",
                               "-o", "APT::FTPArchive::Release::Architectures=amd64", "release", "."], cwd=dists)
                with open(os.path.join(dists, "Release"), "w") as f:
                    f.write(release)
                checked(["gpg", "--batch", "--yes", "--clearsign", "-o", "InRelease", "Release"], cwd=dists, env=env)
        # The key has signed all it will: its agent goes now rather than outlive the folder.
        checked(["gpgconf", "--kill", "gpg-agent"], env=env)


class Sandbox:
    def __init__(self, folder, archive):
        self.folder = folder
        self.archive = archive
        self.state = {}
        for path in ("/var/lib/dpkg", "/var/lib/apt", "/var/cache/apt", "/var/log", "/etc/apt"):
            copy = os.path.join(folder, path.strip("/").replace("/", "-"))
            self.state[path] = copy
            if path == "/var/lib/dpkg":
                shutil.copytree(path, copy, symlinks=True)
            else:
                os.makedirs(copy)
        # apt's own folders, and /etc/apt as the debian:12 image has it.
        os.makedirs(os.path.join(self.state["/var/lib/apt"], "lists", "partial"))
        os.makedirs(os.path.join(self.state["/var/cache/apt"], "archives", "partial"))
        os.makedirs(os.path.join(self.state["/var/log"], "apt"))
        etc = self.state["/etc/apt"]
        for sub in ("sources.list.d", "preferences.d", "apt.conf.d", "trusted.gpg.d", "keyrings"):
            os.makedirs(os.path.join(etc, sub))
        with open(os.path.join(etc, "sources.list.d", "debian.sources"), "w") as f:
            f.write(DEBIAN_SOURCES)
        with open(os.path.join(etc, "apt.conf.d", "99stand-in-proxy"), "w") as f:
            f.write('Acquire::http::Proxy "http://127.0.0.1:80/";\n')

    def run(self, command, timeout=600):
        """Runs the shell command `command` in the sandbox; its status and output (processes.Ran)."""
        mounts = [(copy, path) for path, copy in self.state.items()]
        mounts.append((self.archive.keyring, KEYRING))
        script = " && ".join(f'mount --bind "{copy}" "{path}"' for copy, path in mounts)
        script += f' && ip link set lo up && exec "{sys.executable}" "{os.path.abspath(__file__)}" serve ' \
                  f'"{self.archive.root}" "$0"'
        return processes.run(["unshare", "--mount", "--net", "--propagation", "private", "sh", "-c", script, command],
                             timeout=timeout)


class SnapshotProxy(http.server.SimpleHTTPRequestHandler):
    """A proxy that knows one host: a request for snapshot.debian.org gets the archive's file, any
    other a 502, so that apt fails loudly where it would have gone elsewhere."""

    def send_head(self):
        url = urllib.parse.urlsplit(self.path)
        if url.scheme != "http" or url.hostname != "snapshot.debian.org":
            self.send_error(502, f"the stand-in serves only http://snapshot.debian.org, not {self.path}")
            return None
        self.path = url.path
        return super().send_head()

    def log_message(self, format, *args):  # noqa: A002 (http.server's name)
        pass


def serve(root, command):
    """Serves `root` on 127.0.0.1:80 while `command` runs in a shell that stops at the first line
    that fails (lines pasted one after the other must each succeed); exits with its status."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 80), functools.partial(SnapshotProxy, directory=root))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    status = subprocess.run(["bash", "-e", "-c", command]).returncode
    server.shutdown()
    sys.exit(status)


if __name__ == "__main__" and sys.argv[1:2] == ["serve"]:
    serve(sys.argv[2], sys.argv[3])
