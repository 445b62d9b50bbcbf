"""Where capsremap runs for the tests, and what each place has.

  native   the Linux build; its registry is a folder (CAPSREMAP_REGISTRY_DIR)
  wine     capsremap.exe under Wine, in the prefix of the test run
  windows  capsremap.exe on Windows itself, against the machine's own key, only where
           CAPSREMAP_E2E_CHANGE_THIS_MACHINE=1

The wine and windows targets are one class: the registry set up and read back with the oracle
(support.oracle), the key kept in a backup (values and DACL) and put back at the end. They
differ only in how a program starts (support.windows) and in the few cases that only Wine can
make, or only Windows: each target's `features` says which it has, and why it lacks the others.

Runs without rights and with a key that refuses writes are made the way each platform makes
them: natively an unprivileged user (setpriv), and root without the capabilities that write through
a folder's mode bits on a key folder that grants reading only; on Windows a token with
Administrators deny-only (without_admin.exe) and a DACL on the key that grants reading only.
Under Wine the same, and since Wine's IsUserAnAdmin says yes to every token, a shell32.dll whose
IsUserAnAdmin says no as well (in System32, for capsremap.exe alone through Wine's
per-application DLL override).
"""
import contextlib
import os
import shutil
import signal
import tempfile
import unittest

from support import heads, processes, runner
from support.key_backup import KeyBackup
from support.keymap import ABSENT, KEY, KIT_KEPT, KIT_VALUES, NO_KEY, OTHER_BYTES, OTHER_VALUE, STRAY_KEYS, VALUE
from support.oracle import Oracle, set_value
from support.texts import failure_description
from support.windows import Host

# The Windows target changes the machine's own key: it runs only where this variable is 1.
WINDOWS_OPT_IN = "CAPSREMAP_E2E_CHANGE_THIS_MACHINE"
STATUS_CONTROL_C_EXIT = 0xC000013A
UNTOUCHED = object()  # what prepare() leaves of the fleet kit's values where told nothing of them

# What each way of running capsremap needs of a target, and why.
HOW_NEEDS = {
    "admin": (),
    "no-rights": (("drop-admin", "a run without administrator rights"),),
    "read-only": (("read-only-key", "a Keyboard Layout key that refuses capsremap's writes"),),
    "no-function": (("shell32-override", "a shell32.dll without IsUserAnAdmin for capsremap.exe alone"),),
    "planted": (("shell32-override", "System32's shell32.dll saying no while a planted one would say yes"),),
    "by-name": (("shell32-override", "a shell32.dll that asks for a DLL by name, planted beside the exe"),),
}


class Snapshot:
    """The key as one read found it: {name: bytes, or "TYPE HEX" for a value of another type},
    or None when there is no key. `foreign` names values of the machine's own that the tests
    neither change nor count."""

    def __init__(self, values, foreign=frozenset()):
        self.values = values
        self.foreign = foreign

    def read(self, name):
        if self.values is None:
            return NO_KEY
        return self.values.get(name, ABSENT)

    def entries(self):
        return sorted(name for name in self.values or {} if name not in self.foreign)


class NativeTarget:
    """build/native/capsremap; its registry is a folder."""

    name = "native"
    description = r"No such file or directory \(ENOENT\)"  # how this platform words a missing key
    newline = "\n"  # how capsremap ends a line here

    def __init__(self, programs):
        self.exe = programs.capsremap
        self.sanitized = programs.sanitized
        self.folder = tempfile.mkdtemp(prefix="capsremap-native-")
        os.chmod(self.folder, 0o755)  # the unprivileged run reads through it
        self.hive = os.path.join(self.folder, "HKEY_LOCAL_MACHINE")
        self.key = os.path.join(self.hive, *KEY.split("\\"))
        root = os.geteuid() == 0
        self.features = {
            "drop-admin": True if root else "only root can run the program as nobody (setpriv)",
            "read-only-key": True if root else "only root can give up the capabilities that override a folder's mode",
            "no-key": True,
            "shell32-override": "Linux has no shell32.dll",
            "registry-oracle": "its registry is a folder, read as files",
            "cmd": "Linux has no cmd.exe",
        }

    def close(self):
        shutil.rmtree(self.folder)

    def prepare(self, before):
        shutil.rmtree(self.hive, ignore_errors=True)
        if before == NO_KEY:
            os.makedirs(os.path.dirname(self.key))
            return
        os.makedirs(self.key)
        values = {OTHER_VALUE: OTHER_BYTES, **({} if before is ABSENT else {VALUE: before})}
        for name, data in values.items():
            with open(os.path.join(self.key, name), "wb") as f:
                f.write(data)

    def state(self):
        if not os.path.isdir(self.key):
            return Snapshot(None)
        values = {}
        for name in os.listdir(self.key):
            with open(os.path.join(self.key, name), "rb") as f:
                values[name] = f.read()
        return Snapshot(values)

    def command(self, how):
        if how == "no-rights":
            return ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", self.exe]
        if how == "read-only":
            # Root still, the rights check's administrator, but one that mode bits bind.
            return ["setpriv", "--bounding-set=-dac_override,-dac_read_search,-fowner", self.exe]
        return [self.exe]

    def environment(self):
        return dict(os.environ, CAPSREMAP_REGISTRY_DIR=self.folder)

    def run(self, answers, how="admin"):
        # A key that grants reading only, as a DACL on Windows would, for the read-only run alone.
        read_only = how == "read-only" and os.path.isdir(self.key)
        if read_only:
            os.chmod(self.key, 0o555)
        try:
            return processes.run(self.command(how), stdin=answers, env=self.environment(), timeout=30)
        finally:
            if read_only:
                os.chmod(self.key, 0o755)

    def run_piped(self, chunks):
        """A run with `chunks` through a pipe; its status and output, and its peak resident memory
        in KiB, as GNU time measures it."""
        with tempfile.TemporaryDirectory() as folder:
            peak = os.path.join(folder, "peak")
            ran = processes.run_piped(["/usr/bin/time", "--format", "%M", "--output", peak, self.exe], chunks,
                                      env=self.environment())
            return ran, processes.peak_in(peak)


class WindowsTarget:
    """capsremap.exe on Windows itself, or under Wine (the programs name a prefix) in the prefix
    of this test run. On Windows the tests use the machine's own Keyboard Layout key: they change
    only their two values in it and its DACL, never remove the key, and put back what they found;
    under Wine they remove and make the key as each scenario needs, and put back what they found
    as well. With `backup` (a file) the key is kept there meanwhile, the fleet kit's values in it
    too."""

    # How capsremap.exe describes ERROR_FILE_NOT_FOUND, and ends a line in a redirected stdout.
    description = failure_description(2)
    newline = "\r\n"
    # Everyone may read and nobody may set a value; Administrators keep READ_CONTROL and WRITE_DAC,
    # so that the DACL can be put back whoever owns the key (SYSTEM or TrustedInstaller, say).
    READ_ONLY_DACL = "D:P(A;;KR;;;WD)(A;;RCWD;;;BA)"
    OVERRIDES = r"HKCU\Software\Wine\AppDefaults\capsremap.exe\DllOverrides"

    def __init__(self, programs, backup=None, signals=None):
        heads.require("machine-key", "changes the Keyboard Layout key")
        self.programs = programs
        self.signals = signals or {}  # the handlers to put back at close(), by signal
        self.exe = programs.capsremap
        self.sanitized = False
        self.host = Host(programs.prefix)
        self.oracle = Oracle(self.host, programs["reg_value"])
        self.key = "HKLM\\" + KEY
        wine = self.host.wine
        self.name = "wine" if wine else "windows"
        self.features = {
            "drop-admin": True,
            "read-only-key": True,
            "no-key": True if wine else "the machine's own Keyboard Layout key is never removed",
            "shell32-override": True if wine else "Windows has no per-program override of a KnownDLL",
            "registry-oracle": True,
            "cmd": True,
            "bind-mount": (True if os.geteuid() == 0 else "a read-only bind mount needs root") if wine
            else "Windows has no bind mounts",
            "any-token-is-admin": True if wine
            else "Windows' IsUserAnAdmin says no to a token without Administrators: the no-rights scenarios show it",
        }
        # Wine's default console handler ends a process with 0, Windows' with STATUS_CONTROL_C_EXIT.
        self.ctrl_c_status = 0 if wine else STATUS_CONTROL_C_EXIT
        # What only Windows does right, and what Wine is known to do instead: the tests that only
        # Windows passes run under Wine too and expect Wine's answer, so that a change in Wine shows.
        self.known = {
            # Ctrl+C typed into a pseudo console: Windows raises CTRL_C_EVENT and the default
            # handler ends capsremap with STATUS_CONTROL_C_EXIT; Wine's console host ends instead,
            # and every process on it with 0.
            "typed Ctrl+C ends capsremap with": 0 if wine else STATUS_CONTROL_C_EXIT,
            # Windows' IsUserAnAdmin says no to a token with Administrators deny-only; Wine's says
            # yes to every token.
            "a token without Administrators is an administrator's": wine,
            # Windows PowerShell gives the fleet kit the time it changed the map; Wine's
            # powershell.exe is a stand-in that prints nothing.
            "Windows PowerShell tells the time": not wine,
        }
        self.backup = KeyBackup(self.oracle, self.key, backup) if backup else None
        self._override = False
        with contextlib.ExitStack() as undo:
            self.scratch = tempfile.mkdtemp(prefix=f"capsremap-{self.name}-")
            undo.callback(shutil.rmtree, self.scratch)
            found = self.backup.save() if self.backup else self.oracle.call(self.key, "make-key", "list")
            undo.pop_all()  # the scratch folder stays until close()
        # Values the machine had of its own, which the tests neither change nor count.
        self.foreign = frozenset(set(found.values) - {VALUE, OTHER_VALUE})

    def close(self):
        try:
            if self._override:
                self.oracle.call(self.OVERRIDES.rsplit("\\", 1)[0], "delete-key", missing_ok=True)
            if self.backup:
                self.backup.restore()
        finally:
            shutil.rmtree(self.scratch)
            for number, handler in self.signals.items():
                signal.signal(number, handler)

    def prepare(self, before, kept=UNTOUCHED):
        """The key as a scenario starts, in one call: the other value, and `before` (bytes, a value
        of another type as (type name, bytes), ABSENT or NO_KEY); with `kept`, nothing of the fleet
        kit's but the kept map it names (type name, bytes), if any (ABSENT: none)."""
        if before == NO_KEY:
            self.oracle.call(self.key, "delete-key", missing_ok=True)
            return
        operations = ["make-key", "discard", VALUE, *set_value(OTHER_VALUE, "REG_BINARY", OTHER_BYTES.hex())]
        if before is not ABSENT:
            kind, data = before if isinstance(before, tuple) else ("REG_BINARY", before)
            operations += set_value(VALUE, kind, data.hex())
        if kept is not UNTOUCHED:
            operations += [step for name in KIT_VALUES for step in ("discard", name)]
            if kept is not ABSENT:
                operations += set_value(KIT_KEPT, kept[0], kept[1].hex())
        self.oracle.call(self.key, *operations)

    def state(self):
        """The key, read once: REG_BINARY values as bytes, others as "TYPE HEX"."""
        found = self.oracle.call(self.key, "list", missing_ok=True)
        if found.values is None:
            return Snapshot(None)
        values = {name: bytes.fromhex(data) if kind == "REG_BINARY" else f"{kind} {data}"
                  for name, (kind, data) in found.values.items()}
        return Snapshot(values, self.foreign)

    def dacl(self):
        return self.oracle.call(self.key, "dacl").dacl

    def forget_kit(self):
        """Nothing that the fleet kit keeps: no kept map, no note of when it wrote."""
        self.oracle.call(self.key, *(operation for name in KIT_VALUES for operation in ("discard", name)))

    def kept(self, found=None):
        """The map the fleet kit keeps: (type name, bytes), or ABSENT; from the key as `found` (a
        state()) where given, else read now."""
        value = (found or self.state()).read(KIT_KEPT)
        if value is ABSENT:
            return ABSENT
        return ("REG_BINARY", value) if isinstance(value, bytes) else (value.split(" ")[0], bytes.fromhex(value.split(" ")[1]))

    def keep(self, kind, data):
        """Writes the kept map as a run of the kit would find it: `data` bytes of type `kind`."""
        self.set_value(kind, data, KIT_KEPT)

    def set_value(self, kind, data, name=VALUE):
        """Writes the value NAME (the Scancode Map) as `data` bytes of type `kind`."""
        self.oracle.call(self.key, *set_value(name, kind, data.hex()))

    def stray_kit_keys(self):
        """The keys under HKLM\\SOFTWARE, in either view, where nothing of the kit may be, that are there."""
        return [key for key in STRAY_KEYS if self.oracle.call(key, "list", missing_ok=True).values is not None]

    @contextlib.contextmanager
    def read_only_key(self):
        """The key with a DACL that lets nobody set a value; its own DACL put back afterwards."""
        before = self.oracle.call(self.key, "dacl", "set-dacl", self.READ_ONLY_DACL).dacl
        try:
            yield
        finally:
            self.oracle.call(self.key, "set-dacl", before)  # the oracle checks that it holds

    @contextlib.contextmanager
    def system_shell32(self, stub):
        """Under Wine: System32's shell32.dll replaced by the stand-in `stub`, which capsremap.exe
        alone loads (Wine's own programs keep their builtin shell32, and the file in System32 is
        only a placeholder for it); put back afterwards."""
        if not self._override:
            # native,builtin: with System32's placeholder back in place, the builtin serves again.
            self.oracle.call(self.OVERRIDES, "set", "shell32", "1", "native,builtin".encode("utf-16-le").hex() + "0000")
            self._override = True
        system32 = os.path.join(self.host.prefix, "drive_c", "windows", "system32", "shell32.dll")
        saved = os.path.join(self.scratch, "shell32.dll.saved")
        shutil.copy2(system32, saved)
        try:
            shutil.copyfile(self.programs[stub], system32)
            yield
        finally:
            shutil.move(saved, system32)

    @contextlib.contextmanager
    def setting(self, how):
        """The command to run and the folder to run it in, with the registry set for `how`."""
        without_admin = [self.programs["without_admin"], self.exe]
        if how == "admin":
            yield [self.exe], None
        elif how == "read-only":
            with self.read_only_key():
                yield [self.exe], None
        elif how in ("no-rights", "no-function"):
            # Windows' IsUserAnAdmin says no to without_admin's token; Wine's says yes to every
            # token, so there a stand-in says no (or has no IsUserAnAdmin at all).
            stub = {"no-rights": "shell32_no" if self.host.wine else None, "no-function": "shell32_without"}[how]
            with self.system_shell32(stub) if stub else contextlib.nullcontext():
                yield without_admin if how == "no-rights" else [self.exe], None
        elif how in ("planted", "by-name"):
            # A copy of the exe with a DLL beside it, run from a folder that holds one too: a
            # shell32.dll that says yes while System32's says no; or the DLL that System32's asks
            # for by name, which it says no to once found (only there).
            planted, system = {"planted": ("shell32.dll", "shell32_no"),
                               "by-name": ("capsremap-planted.dll", "shell32_by_name")}[how]
            app, cwd = os.path.join(self.scratch, "app"), os.path.join(self.scratch, "cwd")
            for folder in (app, cwd):
                os.makedirs(folder, exist_ok=True)
                shutil.copyfile(self.programs["shell32_yes"], os.path.join(folder, planted))
            shutil.copyfile(self.exe, os.path.join(app, "capsremap.exe"))
            try:
                with self.system_shell32(system):
                    yield [os.path.join(app, "capsremap.exe")], cwd
            finally:
                shutil.rmtree(app)
                shutil.rmtree(cwd)
        else:
            raise ValueError(how)

    def run(self, answers, how="admin"):
        with self.setting(how) as (command, cwd):
            return self.host.run(command, stdin=answers, cwd=cwd)

    def run_piped(self, chunks):
        """A run with `chunks` through a pipe; its status and output, and the peak of its working set
        in KiB, as Windows tells it (measure.exe)."""
        with tempfile.TemporaryDirectory(dir=self.scratch) as folder:
            peak = os.path.join(folder, "peak")
            command = [self.programs["measure"], "peak-memory", self.host.path(peak), self.exe]
            ran = processes.run_piped(self.host.command(command), chunks, env=self.host.environment())
            return ran, processes.peak_in(peak)


def registry_target(programs, backup_name=None):
    """The target of this build: native, or Windows under Wine or on Windows itself, the latter
    only where this machine's key may be changed. With `backup_name` the Windows target keeps the
    key in that file of the build folder while the tests change it."""
    if programs.target == "native":
        return NativeTarget(programs)
    if programs.target == "windows" and os.environ.get(WINDOWS_OPT_IN) != "1":
        raise unittest.SkipTest(runner.skip_message(
            "leave to change this machine's Keyboard Layout key", "the tests set its values and its DACL", "windows",
            f"{WINDOWS_OPT_IN} is not 1 (the CI workflow sets it on its throwaway runner)"))
    # Ctrl+Break and a polite kill end the run through the same path as Ctrl+C, which puts the
    # key back; a run killed outright leaves its backup for the next one. close() puts the
    # handlers back.
    backup = os.path.join(programs.build, backup_name) if backup_name else None
    with contextlib.ExitStack() as undo:
        signals = {}
        for number in (getattr(signal, name) for name in ("SIGBREAK", "SIGTERM") if hasattr(signal, name)):
            signals[number] = signal.signal(number, signal.default_int_handler)
            undo.callback(signal.signal, number, signals[number])
        target = WindowsTarget(programs, backup=backup, signals=signals)
        undo.pop_all()  # close() puts them back
        return target
