"""Running programs for the tests.

Wine's helper processes (services.exe, explorer.exe...) inherit the streams of the program they
start with and outlive it: output read through a pipe would not end when the program does. So
output always goes through files."""
import contextlib
import os
import shlex
import subprocess
import tempfile
from dataclasses import dataclass


def described(command, cwd=None):
    """A command line as a shell would take it, and the folder it ran in."""
    return f"{shlex.join(str(part) for part in command)} (in {os.path.abspath(cwd or os.curdir)})"


@dataclass
class Ran:
    status: int
    out: bytes
    err: bytes
    command: tuple = ()  # what ran, and where
    cwd: str = None

    def said(self):
        """What ran, where, and all that it answered, for a failure's message."""
        return (f"{described(self.command, self.cwd)}: exit status {self.status}, "
                f"stdout {self.out.decode('utf-8', 'replace')!r}, stderr {self.err.decode('utf-8', 'replace')!r}")


def run(command, stdin=b"", env=None, cwd=None, timeout=120):
    """Runs `command` with `stdin` as its input; its status and output, through files."""
    with tempfile.TemporaryFile() as given, tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        given.write(stdin)
        given.seek(0)
        status = subprocess.run(command, stdin=given, stdout=out, stderr=err, env=env, cwd=cwd,
                                timeout=timeout).returncode
        out.seek(0)
        err.seek(0)
        return Ran(status, out.read(), err.read(), tuple(command), cwd)


def checked(command, **kwargs):
    """Runs a program that starts no Wine (its output comes through pipes) and returns its stdout
    as text; a failure fails the test with what ran, where, and all that it printed."""
    done = subprocess.run(command, capture_output=True, text=True, **kwargs)
    if done.returncode != 0:
        raise AssertionError(f"{described(command, kwargs.get('cwd'))} exited with {done.returncode}:\n"
                             f"{done.stdout}{done.stderr}")
    return done.stdout


def run_piped(command, chunks, env=None, timeout=300):
    """Runs `command` with `chunks` written to its standard input through a pipe, as a shell's `|`
    gives it; its status and output."""
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "out"), "w+b") as out, open(os.path.join(folder, "err"), "w+b") as err:
            process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=out, stderr=err, env=env)
            # One that ends before it takes everything: its status and output tell why.
            with contextlib.suppress(BrokenPipeError):
                for chunk in chunks:
                    process.stdin.write(chunk)
                process.stdin.close()
            status = process.wait(timeout=timeout)
            out.seek(0)
            err.seek(0)
            return Ran(status, out.read(), err.read(), tuple(command))


def peak_in(path):
    """The peak memory in KiB that a measuring program (GNU time, measure.exe) wrote into `path`:
    the last word of the file."""
    with open(path) as f:
        return int(f.read().split()[-1])


def in_read_only_mount(folder, command):
    """`command` run with `folder` mounted read-only over itself, in a mount namespace of its own
    (root only): root writes through any mode bits, not through a read-only mount. The folder is
    first shown to refuse a file."""
    script = ('mount --bind "$1" "$1" && mount -o remount,ro,bind "$1" && ! touch "$1/.probe" 2>/dev/null && '
              'shift && exec "$@"')
    return ["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh", folder, *command]
