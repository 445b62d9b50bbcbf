#!/usr/bin/env python3
"""End-to-end runs of the capsremap program against a real registry.

One table of scenarios, three targets:
  native   build/native/capsremap with its registry folder (CAPSREMAP_REGISTRY_DIR)
  wine     build/windows/capsremap.exe under Wine, in the prefix of this test run
  windows  build/msvc/capsremap.exe on Windows, against the machine's own key (opt-in)
The wine and windows targets are one class: the registry set up and read back with the tests'
own reg_value.exe, the key kept in a backup (values and DACL) and put back at the end.

Runs without rights and with a key that refuses writes are made the way each platform makes
them: natively an unprivileged user (setpriv) and a read-only bind mount; on Windows a token with
Administrators deny-only (without_admin.exe) and a DACL on the key that grants reading only.
Under Wine the same, and since Wine's IsUserAnAdmin says yes to every token, a shell32.dll whose
IsUserAnAdmin says no as well (in System32, for capsremap.exe alone through Wine's
per-application DLL override).

Each scenario gives the answers typed, the registry before, and the output, exit status and
registry after. The registry key always holds a second value that must never change.
"""
import argparse
import contextlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
from dataclasses import dataclass

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import docs  # noqa: E402
import unittest_run  # noqa: E402

KEY = r"SYSTEM\CurrentControlSet\Control\Keyboard Layout"
VALUE = "Scancode Map"
CAPS_AS_CTRL = bytes.fromhex("00000000 00000000 02000000 1D003A00 00000000")
# Caps Lock -> left Ctrl and Scroll Lock -> nothing, as another tool may have left it.
LONGER_MAP = bytes.fromhex("00000000 00000000 03000000 1D003A00 00004600 00000000")
OTHER_VALUE = "Layout Sentinel"
OTHER_BYTES = bytes.fromhex("c0ffee")

LANGUAGE_PROMPT = "\nSelect language\n1: 日本語\n2: English\n> "
INVALID_LANGUAGE = "Invalid choice. Please enter '1' or '2'.\n"
EN_MENU = ("\nRemap CapsLock key to Left Ctrl key.\n1: Enable (CapsLock -> Left Ctrl)\n"
           "2: Disable (Reset settings)\nq: Quit\nSelect an operation > ")
JA_MENU = ("\nCapsLockキーを左Ctrlキーに再割り当てします。\n1: 有効化 (CapsLock -> 左Ctrl)\n"
           "2: 無効化 (設定をリセット)\nq: 終了\n操作を選択してください > ")
EN_INVALID = "Invalid choice. Please try again.\n"
JA_INVALID = "無効な選択です。もう一度入力してください。\n"
EN_ASSIGNED = ("Success: CapsLock has been assigned to Left Ctrl.\n"
               "To apply the settings, please restart your PC or sign out.\n")
JA_ASSIGNED = ("成功: CapsLockが左Ctrlに割り当てられました。\n"
               "設定を有効にするには、PCを再起動するか、一度サインアウトしてください。\n")
EN_RESET = ("Success: Keyboard mapping has been reset.\n"
            "To apply the settings, please restart your PC or sign out.\n")
JA_RESET = ("成功: キーボードの割り当てがリセットされました。\n"
            "設定を有効にするには、PCを再起動するか、一度サインアウトしてください。\n")
EN_ALREADY = "Info: Mapping is already reset (Scancode Map value not found).\n"
JA_ALREADY = "情報: 割り当て設定は既にリセットされています（Scancode Map値が見つかりません）。\n"
EN_DENIED = "Error: Access denied. This script must be run with administrator privileges.\n"
JA_DENIED = "エラー: アクセスが拒否されました。このスクリプトは管理者権限で実行する必要があります。\n"
EN_NO_RIGHTS = ("Administrator privileges are required.\n"
                "Please run this script from a command prompt or PowerShell with 'Run as administrator'.\n"
                "Press Enter to exit...")
JA_NO_RIGHTS = ("管理者権限が必要です。\n"
                "コマンドプロンプトやPowerShellを「管理者として実行」してから、このスクリプトを実行してください。\n"
                "Enterキーを押して終了します...")
# reg.exe and cmd.exe by their full paths: `wine reg` goes through start.exe and ShellExecuteEx, one
# more process start for each call, and start.exe reports a failure of its own with the same exit
# status, 1, as reg's "key not found". On Windows they come from %SystemRoot%; this is Wine's.
WINE_SYSTEM32 = r"C:\windows\system32"
CMD_EXE = WINE_SYSTEM32 + r"\cmd.exe"
# The windows target changes the machine's own key: it runs only where this variable is 1.
WINDOWS_OPT_IN = "CAPSREMAP_E2E_CHANGE_THIS_MACHINE"
SKIPPED = 77  # the exit status CTest reads as a skipped test
# Stands for the failure's description, which each platform words in its own way.
DESCRIPTION = "\0description\0"

ABSENT = None  # no Scancode Map value
NO_KEY = "no key"  # no Keyboard Layout key at all


@dataclass
class Scenario:
    name: str
    answers: object  # text, sent as UTF-8, or the bytes themselves
    before: object  # bytes, ABSENT or NO_KEY
    output: str
    after: object
    status: int = 0
    runs: int = 1  # the same answers again, on the registry the last run left
    # admin; no-rights (the rights check says no); read-only (the key cannot be written); under Wine also
    # no-function (shell32 has no IsUserAnAdmin) and planted (a shell32.dll that says yes beside the exe
    # and in the current folder, while the one in System32 says no)
    how: str = "admin"
    targets: tuple = ("native", "wine", "windows")


SCENARIOS = [
    Scenario("enable creates the value", "2\n1\n", ABSENT, LANGUAGE_PROMPT + EN_MENU + EN_ASSIGNED, CAPS_AS_CTRL),
    Scenario("enable replaces a longer map", "2\n1\n", LONGER_MAP, LANGUAGE_PROMPT + EN_MENU + EN_ASSIGNED,
             CAPS_AS_CTRL),
    Scenario("enable twice", "2\n1\n", ABSENT, LANGUAGE_PROMPT + EN_MENU + EN_ASSIGNED, CAPS_AS_CTRL, runs=2),
    Scenario("enable in Japanese", "1\n1\n", LONGER_MAP, LANGUAGE_PROMPT + JA_MENU + JA_ASSIGNED, CAPS_AS_CTRL),
    Scenario("enable without the key", "2\n1\n", NO_KEY,
             LANGUAGE_PROMPT + EN_MENU + "An error occurred: " + DESCRIPTION + "\n", NO_KEY, status=3),
    Scenario("reset deletes the value", "2\n2\n", LONGER_MAP, LANGUAGE_PROMPT + EN_MENU + EN_RESET, ABSENT),
    Scenario("reset in Japanese", "1\n2\n", CAPS_AS_CTRL, LANGUAGE_PROMPT + JA_MENU + JA_RESET, ABSENT),
    Scenario("reset when already reset", "1\n2\n", ABSENT, LANGUAGE_PROMPT + JA_MENU + JA_ALREADY, ABSENT),
    Scenario("reset without the key", "2\n2\n", NO_KEY, LANGUAGE_PROMPT + EN_MENU + EN_ALREADY, NO_KEY),
    Scenario("quit with q", "2\nq\n", LONGER_MAP, LANGUAGE_PROMPT + EN_MENU, LONGER_MAP),
    Scenario("quit with Q", "1\nQ\n", CAPS_AS_CTRL, LANGUAGE_PROMPT + JA_MENU, CAPS_AS_CTRL),
    Scenario("invalid answers at both prompts", "\n 1\n01\nen\n2\n \nq \n3\nquit\nQ\n", LONGER_MAP,
             (LANGUAGE_PROMPT + INVALID_LANGUAGE) * 4 + LANGUAGE_PROMPT + (EN_MENU + EN_INVALID) * 4 + EN_MENU,
             LONGER_MAP),
    Scenario("answers with Windows line endings", "1\r\nx\r\n1\r\n", ABSENT,
             LANGUAGE_PROMPT + JA_MENU + JA_INVALID + JA_MENU + JA_ASSIGNED, CAPS_AS_CTRL),
    Scenario("a last answer without a line ending", "2\n2", CAPS_AS_CTRL, LANGUAGE_PROMPT + EN_MENU + EN_RESET,
             ABSENT),
    # As Windows PowerShell 5.1 sends "2","1" through a pipe with $OutputEncoding UTF-8, and as its
    # > and Out-File write them into an answers file.
    Scenario("answers with a UTF-8 byte order mark", b"\xef\xbb\xbf2\r\n1\r\n", ABSENT,
             LANGUAGE_PROMPT + EN_MENU + EN_ASSIGNED, CAPS_AS_CTRL),
    Scenario("answers in UTF-16LE", "\ufeff2\r\n1\r\n".encode("utf-16-le"), ABSENT,
             LANGUAGE_PROMPT + EN_MENU + EN_ASSIGNED, CAPS_AS_CTRL),
    Scenario("answers in UTF-16LE, Japanese reset", "\ufeff1\r\nx\r\n2\r\n".encode("utf-16-le"), CAPS_AS_CTRL,
             LANGUAGE_PROMPT + JA_MENU + JA_INVALID + JA_MENU + JA_RESET, ABSENT),
    Scenario("end of input at the language prompt", "", LONGER_MAP, LANGUAGE_PROMPT + "\n", LONGER_MAP, status=2),
    Scenario("end of input at the menu", "2\nx\n", ABSENT, LANGUAGE_PROMPT + EN_MENU + EN_INVALID + EN_MENU + "\n",
             ABSENT, status=2),
    Scenario("without rights in English", "2\n\n1\n", LONGER_MAP, LANGUAGE_PROMPT + EN_NO_RIGHTS, LONGER_MAP,
             status=1, how="no-rights"),
    Scenario("without rights in Japanese", "1\n", ABSENT, LANGUAGE_PROMPT + JA_NO_RIGHTS + "\n", ABSENT,
             status=1, how="no-rights"),
    Scenario("enable refused", "2\n1\n", LONGER_MAP, LANGUAGE_PROMPT + EN_MENU + EN_DENIED, LONGER_MAP,
             status=3, how="read-only"),
    Scenario("reset refused", "2\n2\n", LONGER_MAP, LANGUAGE_PROMPT + EN_MENU + EN_DENIED, LONGER_MAP,
             status=3, how="read-only"),
    Scenario("enable refused, in Japanese", "1\n1\n", LONGER_MAP, LANGUAGE_PROMPT + JA_MENU + JA_DENIED, LONGER_MAP,
             status=3, how="read-only"),
    Scenario("shell32 without IsUserAnAdmin", "1\n\n2\n", CAPS_AS_CTRL, LANGUAGE_PROMPT + JA_NO_RIGHTS,
             CAPS_AS_CTRL, status=1, how="no-function", targets=("wine",)),
    Scenario("a planted shell32.dll is never loaded", "2\n\n2\n", LONGER_MAP, LANGUAGE_PROMPT + EN_NO_RIGHTS,
             LONGER_MAP, status=1, how="planted", targets=("wine",)),
]

# The most a run may hold while it reads that line: a native run is small; under Wine the process
# holds Wine's own DLLs as well (about 16 MiB here).
PEAK_KIB = {"native": 4 << 10, "wine": 64 << 10}
# A menu answer of this many bytes and no line ending until its end; it begins with "1".
LONG_LINE_BYTES = 256 << 20


def long_line_input():
    yield b"2\n"
    block = b"1" * (1 << 20)
    for _ in range(LONG_LINE_BYTES // len(block)):
        yield block
    yield b"\r\nq\n"


def as_bytes(answers):
    return answers.encode() if isinstance(answers, str) else answers


def run_piped(command, chunks, env, scratch, measure=True):
    """Runs `command` with `chunks` written to its standard input through a pipe; returns the exit
    status, stdout, stderr and, when measured, the peak resident memory of the process in KiB.
    Output goes through files, since Wine's helpers may hold on to the program's stdout."""
    out_path, err_path, peak_path = (os.path.join(scratch, name) for name in ("piped.out", "piped.err", "piped.peak"))
    # GNU time measures the program from its own small fork, not from a copy of this Python process.
    if measure:
        command = ["/usr/bin/time", "--format", "%M", "--output", peak_path, *command]
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=out, stderr=err, env=env)
        try:
            for chunk in chunks:
                process.stdin.write(chunk)
            process.stdin.close()
        except BrokenPipeError:
            pass  # it ended before taking everything: the status and output tell why
        status = process.wait(timeout=300)
    peak_kib = None
    if measure:
        with open(peak_path) as peak:
            peak_kib = int(peak.read().split()[-1])
    with open(out_path, "rb") as out, open(err_path, "rb") as err:
        return status, out.read(), err.read(), peak_kib


class NativeTarget:
    """build/native/capsremap; its registry is a folder."""

    name = "native"
    description = re.escape("No such file or directory (ENOENT)")

    def __init__(self, exe):
        self.exe = os.path.abspath(exe)
        self.folder = tempfile.mkdtemp(prefix="capsremap-e2e-")
        os.chmod(self.folder, 0o755)  # the unprivileged run reads through it
        self.key = os.path.join(self.folder, "HKEY_LOCAL_MACHINE", *KEY.split("\\"))

    def close(self):
        shutil.rmtree(self.folder)

    def prepare(self, before):
        shutil.rmtree(os.path.join(self.folder, "HKEY_LOCAL_MACHINE"), ignore_errors=True)
        os.makedirs(self.key)
        self._write(OTHER_VALUE, OTHER_BYTES)
        if before == NO_KEY:
            shutil.rmtree(self.key)
        elif before is not ABSENT:
            self._write(VALUE, before)

    def _write(self, name, data):
        with open(os.path.join(self.key, name), "wb") as f:
            f.write(data)

    def read(self, name):
        if not os.path.isdir(self.key):
            return NO_KEY
        try:
            with open(os.path.join(self.key, name), "rb") as f:
                return f.read()
        except FileNotFoundError:
            return ABSENT

    def entries(self):
        return sorted(os.listdir(self.key)) if os.path.isdir(self.key) else []

    def command(self, how):
        if how == "no-rights":
            return ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", self.exe]
        if how == "read-only":
            hive = os.path.join(self.folder, "HKEY_LOCAL_MACHINE")
            script = 'mount --bind "$1" "$1" && mount -o remount,ro,bind "$1" && exec "$2"'
            return ["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh", hive, self.exe]
        return [self.exe]

    def env(self):
        return dict(os.environ, CAPSREMAP_REGISTRY_DIR=self.folder)

    def run(self, answers, how):
        done = subprocess.run(self.command(how), input=as_bytes(answers), capture_output=True, env=self.env(),
                              timeout=30)
        return done.returncode, done.stdout, done.stderr

    def run_piped(self, chunks):
        return run_piped([self.exe], chunks, self.env(), self.folder)

    def can(self, how):
        return how == "admin" or os.geteuid() == 0


class WindowsTarget:
    """capsremap.exe on Windows itself, or under Wine (`prefix` given) in the prefix of this test
    run: the same code, but for how a program is started (through `wine`) and the few cases that
    only Wine can make, or only Windows. The oracle is the tests' own reg_value.exe, which reads
    values through the registry API and tells a missing key or value by its exit status (reg.exe's
    words are translated on Windows). On Windows the tests use the machine's own Keyboard Layout
    key: they change only their two values in it, never remove the key, and put back what they
    found; under Wine they remove and make the key as each scenario needs, and put back what they
    found as well."""

    description = r"[^\n]+ \(error 2\)"
    # Everyone may read and nobody may set a value; Administrators keep READ_CONTROL and WRITE_DAC,
    # so that the DACL can be put back whoever owns the key (SYSTEM or TrustedInstaller, say).
    READ_ONLY_DACL = "D:P(A;;KR;;;WD)(A;;RCWD;;;BA)"
    REG_TYPES = {0: "REG_NONE", 1: "REG_SZ", 2: "REG_EXPAND_SZ", 3: "REG_BINARY", 4: "REG_DWORD",
                 7: "REG_MULTI_SZ", 11: "REG_QWORD"}
    NOT_FOUND = 3  # reg_value.exe: no such key or value
    OVERRIDE_KEY = r"HKCU\Software\Wine\AppDefaults\capsremap.exe\DllOverrides"

    def __init__(self, exe, helpers, backup=None, prefix=None):
        self.exe = os.path.abspath(exe)
        self.env = dict(os.environ)
        self.helpers = helpers
        self.prefix = os.path.abspath(prefix) if prefix else None
        self.name = "wine" if prefix else "windows"
        self.launcher = ("wine",) if prefix else ()
        # Wine's prefix has its own; Linux has no %SystemRoot%.
        self.system32 = WINE_SYSTEM32 if prefix else os.path.join(os.environ["SystemRoot"], "System32")
        # Wine's IsUserAnAdmin says yes to every token: the runs without rights there also need
        # System32's shell32.dll to say no, and Wine alone can show which shell32.dll is loaded.
        self.hows = ("admin", "read-only", "no-rights") + (("no-function", "planted") if prefix else ())
        self.scratch = tempfile.mkdtemp(prefix=f"capsremap-e2e-{self.name}-")
        self.key = "HKLM\\" + KEY
        self.backup = KeyBackup(self, backup) if backup else None
        if self.backup:
            self._key_as_on_windows()
            self.backup.save()
        # Values the machine had of its own, which the tests neither change nor count.
        self.foreign = set(self._query() or {}) - {VALUE, OTHER_VALUE}

    def close(self):
        try:
            if self.backup:
                self._key_as_on_windows()
                self.backup.restore()
        finally:
            shutil.rmtree(self.scratch)

    def _key_as_on_windows(self):
        """Windows always has the Keyboard Layout key; a fresh prefix has none, and the scenarios
        without one remove it."""
        self._tool(self.helpers["reg_value"], "make-key", KEY)

    def environment(self, quiet):
        if not self.prefix:
            return self.env
        # Wine's error messages stay on for the tools, so that a failed call says why.
        return dict(self.env, WINEPREFIX=self.prefix, WINEDEBUG="-all" if quiet else "fixme-all")

    def program_data(self):
        """%ProgramData%, where the docs' scripts keep their logs, as a path of this machine."""
        if self.prefix:
            return os.path.join(self.prefix, "drive_c", "ProgramData")
        return os.environ["ProgramData"]

    # Wine's helpers outlive a call and hold on to its stdout: everything goes through files.
    # With wine=False, `args` starts Wine itself where it needs to.
    def _run(self, args, stdin=b"", quiet=True, cwd=None, wine=True):
        paths = [os.path.join(self.scratch, n) for n in ("in", "out", "err")]
        with open(paths[0], "wb") as f:
            f.write(stdin)
        with open(paths[0], "rb") as i, open(paths[1], "wb") as o, open(paths[2], "wb") as e:
            status = subprocess.run([*(self.launcher if wine else ()), *args], stdin=i, stdout=o, stderr=e,
                                    env=self.environment(quiet), cwd=cwd, timeout=60).returncode
        with open(paths[1], "rb") as o, open(paths[2], "rb") as e:
            return status, o.read(), e.read()

    def _tool(self, *args, missing_ok=False):
        """Runs a helper; a failure fails the test with all that the tool answered. With
        missing_ok, reg_value.exe's answer for a key or value that does not exist gives None."""
        status, out, err = self._run(list(args), quiet=False)
        text = out.decode("utf-8", "replace")
        if status == 0:
            return text
        if missing_ok and status == self.NOT_FOUND:
            return None
        raise AssertionError(f"{' '.join(args)} exited with {status}; stdout {text!r}; "
                             f"stderr {err.decode('utf-8', 'replace')!r}")

    def prepare(self, before):
        if before == NO_KEY and not self.prefix:
            raise unittest.SkipTest("the machine's own Keyboard Layout key is never removed")
        if before == NO_KEY:
            self._tool(self.helpers["reg_value"], "delete-key", KEY, missing_ok=True)
            return
        self._key_as_on_windows()
        for name in (VALUE, OTHER_VALUE):
            self.remove_value(name)
        self.set_value(OTHER_VALUE, "REG_BINARY", OTHER_BYTES.hex())
        if before is not ABSENT:
            self.set_value(VALUE, "REG_BINARY", before.hex())

    def _query(self):
        """The key's values as {name: (type, data in hex)}, or None when there is no key."""
        out = self._tool(self.helpers["reg_value"], "list", KEY, missing_ok=True)
        if out is None:
            return None
        values = {}
        for line in out.splitlines():
            name, kind, data = line.split("\t")
            values[name] = (self.REG_TYPES.get(int(kind), f"REG_{kind}"), data)
        return values

    def set_value(self, name, kind, data):
        """Sets the value to `data`, its bytes in hex, of the type named `kind` (REG_BINARY...)."""
        number = {kind_name: code for code, kind_name in self.REG_TYPES.items()}.get(kind)
        if number is None:
            number = int(kind[len("REG_"):])
        self._tool(self.helpers["reg_value"], "set", KEY, name, str(number), data)

    def remove_value(self, name):
        """Deletes the value; a value that is not there is no failure."""
        self._tool(self.helpers["reg_value"], "delete", KEY, name, missing_ok=True)

    def read(self, name):
        values = self._query()
        if values is None:
            return NO_KEY
        if name not in values:
            return ABSENT
        kind, data = values[name]
        if kind != "REG_BINARY":
            return f"{kind} {data}"
        return bytes.fromhex(data)

    def entries(self):
        """The key's values, but for those the machine had of its own."""
        values = self._query() or {}
        return sorted(name for name in values if name not in self.foreign)

    def dacl(self, sddl=None):
        """The key's DACL as SDDL, or given one."""
        return self._tool(self.helpers["key_dacl"], KEY, *([sddl] if sddl else [])).strip()

    @contextlib.contextmanager
    def _read_only_key(self):
        before = self.dacl()
        self.dacl(self.READ_ONLY_DACL)
        try:
            yield
        finally:
            self.dacl(before)
        after = self.dacl()
        if after != before:
            raise AssertionError(f"the key's DACL was not put back: {after!r}, was {before!r}")

    @contextlib.contextmanager
    def _shell32(self, stub):
        """Under Wine: System32's shell32.dll replaced by `stub`, loaded by capsremap.exe alone
        (Wine's own programs keep their builtin shell32); both put back afterwards."""
        system32 = os.path.join(self.prefix, "drive_c", "windows", "system32", "shell32.dll")
        saved = os.path.join(self.scratch, "shell32.dll.saved")
        shutil.copy2(system32, saved)
        reg = self.system32 + r"\reg.exe"
        try:
            shutil.copyfile(self.helpers[stub], system32)
            self._tool(reg, "add", self.OVERRIDE_KEY, "/v", "shell32", "/d", "native", "/f")
            yield
        finally:
            self._tool(reg, "delete", self.OVERRIDE_KEY.rsplit("\\", 1)[0], "/f")
            shutil.move(saved, system32)

    @contextlib.contextmanager
    def _setting(self, how):
        """The command to run and the folder to run it in, with the registry set for `how`. Without
        rights, capsremap.exe runs with Administrators deny-only in its token (the runner is
        elevated), so that the real IsUserAnAdmin says no; under Wine, whose IsUserAnAdmin says
        yes to every token, System32's shell32.dll says no as well."""
        if how == "read-only":
            with self._read_only_key():
                yield [self.exe], None
        elif how == "admin":
            yield [self.exe], None
        elif how == "no-rights" and not self.prefix:
            yield [self.helpers["without_admin"], self.exe], None
        elif how in ("no-rights", "no-function"):
            with self._shell32("shell32_no" if how == "no-rights" else "shell32_without"):
                yield [self.helpers["without_admin"], self.exe] if how == "no-rights" else [self.exe], None
        elif how == "planted":
            # A copy of the exe with a shell32.dll beside it, run from a folder that holds one too.
            app, cwd = os.path.join(self.scratch, "app"), os.path.join(self.scratch, "cwd")
            for folder in (app, cwd):
                os.makedirs(folder, exist_ok=True)
                shutil.copyfile(self.helpers["shell32_yes"], os.path.join(folder, "shell32.dll"))
            shutil.copyfile(self.exe, os.path.join(app, "capsremap.exe"))
            try:
                with self._shell32("shell32_no"):
                    yield [os.path.join(app, "capsremap.exe")], cwd
            finally:
                shutil.rmtree(app)
                shutil.rmtree(cwd)
        else:
            raise ValueError(how)

    def run(self, answers, how):
        with self._setting(how) as (command, cwd):
            status, out, err = self._run(command, stdin=as_bytes(answers), cwd=cwd)
        # A redirected stdout gets Windows line endings.
        return status, out.replace(b"\r\n", b"\n"), err

    def run_piped(self, chunks):
        # Windows has no GNU time; the memory is measured natively and under Wine.
        return run_piped([*self.launcher, self.exe], chunks, self.environment(quiet=True), self.scratch,
                         measure=self.name in PEAK_KIB)

    def windows_path(self, path):
        # Under Wine, the Linux root is drive Z:.
        return "Z:" + os.path.abspath(path).replace("/", "\\") if self.prefix else os.path.abspath(path)

    def place_cmd_script(self, folder, name, script, exe=None):
        """Writes `script` as the file NAME in `folder`, with a copy of capsremap.exe (or of `exe`
        in its place) beside it; returns the cmd.exe command line that runs it."""
        shutil.copyfile(exe or self.exe, os.path.join(folder, "capsremap.exe"))
        with open(os.path.join(folder, name), "w", newline="\r\n") as f:
            f.write(script)
        return [self.system32 + r"\cmd.exe", "/c", self.windows_path(os.path.join(folder, name))]

    def run_cmd_script(self, folder, name, script, exe=None):
        """Runs the script placed as above under cmd.exe from another current folder; returns
        cmd's exit status and output."""
        command = self.place_cmd_script(folder, name, script, exe)
        status, out, err = self._run(command, cwd=tempfile.mkdtemp(dir=self.scratch))
        return status, out.decode("utf-8", "replace").replace("\r\n", "\n"), err

    def can(self, how):
        return how in self.hows


class KeyBackup:
    """The Keyboard Layout key as the run found it: the two values the tests change, with their
    types, and the key's DACL. Written to a file before the first change and removed once the key
    is put back, so that a run that was killed on the way leaves it for the next run, which puts
    the key back first."""

    def __init__(self, target, path):
        self.target = target
        self.path = path

    def save(self):
        if os.path.exists(self.path):
            self.restore()  # left by a run that was killed
        values = self.target._query()
        if values is None:
            raise AssertionError(f"{self.target.key} does not exist: there is nothing to keep")
        state = {"values": {name: values[name] for name in (VALUE, OTHER_VALUE) if name in values},
                 "dacl": self.target.dacl()}
        # Written whole or not at all: a half-written backup would be worse than none.
        with open(self.path + ".new", "w") as f:
            json.dump(state, f)
            f.flush()
            os.fsync(f.fileno())
        os.replace(self.path + ".new", self.path)

    def restore(self):
        with open(self.path) as f:
            state = json.load(f)
        target = self.target
        target.dacl(state["dacl"])  # first: a read-only DACL would refuse the values
        for name in (VALUE, OTHER_VALUE):
            target.remove_value(name)
            if name in state["values"]:
                target.set_value(name, *state["values"][name])
        values = {name: tuple(kind_data) for name, kind_data in state["values"].items()}
        found = {name: kind_data for name, kind_data in (target._query() or {}).items() if name in (VALUE, OTHER_VALUE)}
        if found != values or target.dacl() != state["dacl"]:
            raise AssertionError(f"the key was not put back as it was: {found}, DACL {target.dacl()!r}; "
                                 f"the backup stays in {self.path}")
        os.remove(self.path)


TARGET = None


class EndToEnd(unittest.TestCase):
    def check(self, scenario):
        target = TARGET
        if target.name not in scenario.targets:
            self.skipTest(f"not on {target.name}")
        if not target.can(scenario.how):
            self.skipTest(f"{scenario.how} cannot be made on {target.name} here")
        target.prepare(scenario.before)
        for run in range(scenario.runs):
            status, out, err = target.run(scenario.answers, scenario.how)
            text = out.decode("utf-8")
            expected = re.escape(scenario.output).replace(re.escape(DESCRIPTION), target.description)
            said = f"run {run + 1} exited with {status}; stderr {err.decode('utf-8', 'replace')!r}"
            self.assertRegex(text, "^" + expected + "$", f"output of {said}")
            self.assertEqual(status, scenario.status, f"exit status of {said}")
            # capsremap writes nothing to stderr; a sanitizer's report would land there.
            self.assertEqual(err, b"", f"stderr of run {run + 1}")
        self.assertEqual(target.read(VALUE), scenario.after, "Scancode Map after the run")
        if scenario.after != NO_KEY:
            self.assertEqual(target.read(OTHER_VALUE), OTHER_BYTES, "the other value changed")
            expected_entries = sorted([OTHER_VALUE] + ([VALUE] if isinstance(scenario.after, bytes) else []))
            self.assertEqual(target.entries(), expected_entries, "values in the key after the run")

    def test_a_menu_answer_of_hundreds_of_megabytes(self):
        # It is read in bounded memory, counts as one invalid answer, and the next answer is taken.
        TARGET.prepare(LONGER_MAP)
        status, out, err, peak_kib = TARGET.run_piped(long_line_input())
        self.assertEqual(out.replace(b"\r\n", b"\n").decode("utf-8"),
                         LANGUAGE_PROMPT + EN_MENU + EN_INVALID + EN_MENU, "output")
        self.assertEqual((status, err), (0, b""), "exit status and stderr")
        if peak_kib is not None:
            self.assertLess(peak_kib, PEAK_KIB[TARGET.name], "peak resident memory in KiB")
        self.assertEqual(TARGET.read(VALUE), LONGER_MAP, "Scancode Map after the run")


class DocCmdScripts(unittest.TestCase):
    """The cmd scripts that the docs give administrators, as they stand, under cmd.exe, started
    from another folder than theirs, as a deployment tool or a startup script starts them."""

    def setUp(self):
        if TARGET.name == "native":
            self.skipTest("cmd.exe runs on Windows and under Wine")
        self.folder = tempfile.mkdtemp(prefix="capsremap-cmd-", dir=TARGET.scratch)

    def run_script(self, name, script=None, fails=False, exe=None):
        status, out, err = TARGET.run_cmd_script(self.folder, name, script or docs.tested_cmd_block(name), exe)
        said = f"cmd's exit status for {name}; output {out!r}, stderr {err!r}"
        if fails:
            self.assertNotEqual(status, 0, said)
        else:
            self.assertEqual(status, 0, said)
        return out

    def test_answers_files_scripts_and_pipe(self):
        self.run_script("make-answers.cmd")
        for name, answers in (("enable.txt", b"2\r\n1\r\n"), ("disable.txt", b"2\r\n2\r\n")):
            with open(os.path.join(self.folder, name), "rb") as f:
                self.assertEqual(f.read(), answers, name)

        for script, before, log, after in (("enable.cmd", ABSENT, EN_ASSIGNED, CAPS_AS_CTRL),
                                           ("disable.cmd", LONGER_MAP, EN_RESET, ABSENT),
                                           ("disable.cmd", ABSENT, EN_ALREADY, ABSENT)):
            TARGET.prepare(before)
            out = self.run_script(script)
            with open(os.path.join(TARGET.program_data(), "capsremap", "capsremap.log"), "rb") as f:
                self.assertEqual(f.read().decode("utf-8").replace("\r\n", "\n"), LANGUAGE_PROMPT + EN_MENU + log, script)
            if script == "enable.cmd":
                self.assertIn("    Scancode Map    REG_BINARY    " + CAPS_AS_CTRL.hex().upper() + "\n", out,
                              "reg query's answer")
            self.assertEqual(TARGET.read(VALUE), after, script)

        TARGET.prepare(LONGER_MAP)
        out = self.run_script("enable-piped.cmd")
        self.assertTrue(out.endswith(LANGUAGE_PROMPT + EN_MENU + EN_ASSIGNED), out)
        self.assertEqual(TARGET.read(VALUE), CAPS_AS_CTRL)

    def test_the_readmes_look_keep_a_copy_undo_and_put_it_back(self):
        # reg export asks before it overwrites a file: each page starts with none.
        remove_copy = 'del "%USERPROFILE%\\keyboard-layout-backup.reg" 2>nul\nexit /b 0\n'
        for readme, page in (("readme", "README.md"), ("readme-ja", "README.ja.md")):
            with self.subTest(page):
                self.run_script("remove-copy.cmd", script=remove_copy)
                TARGET.prepare(LONGER_MAP)
                out = self.run_script(f"{readme}-query.cmd")
                self.assertIn("    Scancode Map    REG_BINARY    " + LONGER_MAP.hex().upper() + "\n", out)
                self.run_script(f"{readme}-export.cmd")
                self.run_script(f"{readme}-delete.cmd")
                self.assertEqual((TARGET.read(VALUE), TARGET.read(OTHER_VALUE)), (ABSENT, OTHER_BYTES))
                self.run_script(f"{readme}-query.cmd", fails=True)  # no map: reg says so and fails
                # The line that puts the copy back stands in the prose, Command Prompt's form with %USERPROFILE%.
                restore = re.findall(r"`(reg import [^`]*%USERPROFILE%[^`]*)`", docs.read(page))
                self.assertEqual(len(restore), 1, f"{page}: Command Prompt's reg import line")
                self.run_script(f"{readme}-import.cmd", script=restore[0] + "\n")
                self.assertEqual((TARGET.read(VALUE), TARGET.read(OTHER_VALUE)), (LONGER_MAP, OTHER_BYTES))
                # Where Smart App Control blocks the exe: the same value without it, then undone.
                self.run_script(f"{readme}-set-value.cmd")
                self.assertEqual(TARGET.read(VALUE), CAPS_AS_CTRL)
                self.run_script(f"{readme}-delete.cmd")
                self.assertEqual(TARGET.read(VALUE), ABSENT)
        self.run_script("remove-copy.cmd", script=remove_copy)

    def test_reg_lines_without_capsremap(self):
        TARGET.prepare(LONGER_MAP)
        self.run_script("set-value.cmd")
        self.assertEqual(TARGET.read(VALUE), CAPS_AS_CTRL)
        self.run_script("reset-value.cmd")
        self.assertEqual(TARGET.read(VALUE), ABSENT)
        self.run_script("reset-value.cmd")  # on a PC that is already clean: no failure
        self.assertEqual(TARGET.read(OTHER_VALUE), OTHER_BYTES)

    def test_the_map_the_inventory_kept_goes_back(self):
        kept = os.path.join(TARGET.program_data(), "capsremap", "scancode-map-before.txt")
        if os.path.exists(kept):
            os.remove(kept)
        TARGET.prepare(CAPS_AS_CTRL)
        self.run_script("restore-value.cmd", fails=True)  # nothing was kept
        self.assertEqual(TARGET.read(VALUE), CAPS_AS_CTRL)
        os.makedirs(os.path.dirname(kept), exist_ok=True)
        with open(kept, "w", newline="\r\n") as f:  # as Set-Content -Encoding ASCII writes it
            f.write(LONGER_MAP.hex().upper() + "\n")
        try:
            self.run_script("restore-value.cmd")
        finally:
            os.remove(kept)
        self.assertEqual((TARGET.read(VALUE), TARGET.read(OTHER_VALUE)), (LONGER_MAP, OTHER_BYTES))

    def test_every_failure_comes_out_as_one(self):
        # A stand-in for capsremap.exe with each status: Ctrl+C's and a fast fail's are negative in
        # cmd, which "if errorlevel 1" would let through as success.
        self.run_script("make-answers.cmd")
        for script in ("enable.cmd", "disable.cmd", "enable-piped.cmd"):
            for status in (0, 1, 2, 3, -1073741510, -1073740791):
                with self.subTest(script=script, status=status):
                    TARGET.prepare(CAPS_AS_CTRL)  # what enable.cmd's reg query finds after a success
                    with open(os.path.join(self.folder, "exit-status"), "w") as f:
                        f.write(str(status))
                    got, out, err = TARGET.run_cmd_script(self.folder, script, docs.tested_cmd_block(script),
                                                          TARGET.helpers["exit_with"])
                    self.assertEqual(got == 0, status == 0, f"{script} with capsremap's {status} exited with {got}; "
                                                            f"output {out!r}, stderr {err!r}")

    def test_enable_from_a_folder_that_cannot_be_written(self):
        # A startup script on a read-only share: the log goes to the PC's own disk, so capsremap
        # still runs. Root writes through any mode bits: the folder is a read-only mount.
        if TARGET.name != "wine":
            self.skipTest("under Wine, through a read-only mount")
        self.run_script("make-answers.cmd")
        command = TARGET.place_cmd_script(self.folder, "enable.cmd", docs.tested_cmd_block("enable.cmd"))
        log = os.path.join(TARGET.program_data(), "capsremap", "capsremap.log")
        if os.path.exists(log):
            os.remove(log)
        TARGET.prepare(ABSENT)
        # The folder must refuse a file before the script runs.
        mount = ('mount --bind "$1" "$1" && mount -o remount,ro,bind "$1" && ! touch "$1/probe" 2>/dev/null && '
                 'shift && exec "$@"')
        status, out, err = TARGET._run(["unshare", "--mount", "--propagation", "private", "sh", "-c", mount, "sh",
                                        self.folder, *TARGET.launcher, *command], wine=False)
        said = f"exit status {status}, output {out!r}, stderr {err!r}"
        self.assertEqual(TARGET.read(VALUE), CAPS_AS_CTRL, f"capsremap did not run: {said}")
        self.assertEqual(status, 0, said)
        with open(log, "rb") as f:
            self.assertTrue(f.read().decode("utf-8").replace("\r\n", "\n").endswith(EN_ASSIGNED), "the log")


class RegValueOracle(unittest.TestCase):
    """The oracle itself: a value of any type reads back as written, deleting what is not there is
    no failure, and a failed call fails the test with what the tool said."""

    def test_values_of_any_type_and_a_failure(self):
        if TARGET.name == "native":
            self.skipTest("the native target reads its folder")
        TARGET.prepare(ABSENT)
        # REG_DWORD_BIG_ENDIAN (5) has no name here: it is kept by number, as a backup keeps it.
        for kind, data in (("REG_DWORD", "2A000000"), ("REG_5", "0000002A")):
            TARGET.set_value(VALUE, kind, data)
            self.assertEqual(TARGET.read(VALUE), f"{kind} {data}")
        TARGET.remove_value(VALUE)
        TARGET.remove_value(VALUE)
        self.assertEqual(TARGET.read(VALUE), ABSENT)
        with self.assertRaisesRegex(AssertionError, "exited with 2; .*DATA is hex"):
            TARGET.set_value(VALUE, "REG_BINARY", "ABC")


class WindowsOptIn(unittest.TestCase):
    """The windows target changes the machine's own key: without the opt-in it ends at once as
    skipped, before it reads or keeps anything."""

    def test_without_the_opt_in_the_run_is_skipped(self):
        env = {name: value for name, value in os.environ.items() if name != WINDOWS_OPT_IN}
        with tempfile.TemporaryDirectory() as folder:
            backup = os.path.join(folder, "backup.json")
            done = subprocess.run([sys.executable, os.path.abspath(__file__), "--target", "windows", "--exe", TARGET.exe,
                                   "--backup", backup], capture_output=True, text=True, env=env, timeout=60)
            self.assertEqual(done.returncode, SKIPPED, f"stdout {done.stdout!r}, stderr {done.stderr!r}")
            self.assertIn(f"skipped: these tests change this machine's Keyboard Layout key; set {WINDOWS_OPT_IN}=1",
                          done.stdout)
            self.assertFalse(os.path.exists(backup), "a backup was made")


class WithoutAdminOnWine(unittest.TestCase):
    """The token without_admin.exe gives, tried under Wine. Wine's IsUserAnAdmin says yes to every
    token, so the run goes on to the key, whose DACL (Administrators may write, nobody else) must
    then refuse it: Administrators is deny-only in that token. Wine checks a key's DACL only once
    one has been set on it, so it is set first, to what it is. On Windows IsUserAnAdmin says no,
    as the no-rights scenarios show."""

    def test_the_key_refuses_the_token(self):
        if TARGET.name != "wine":
            self.skipTest("Windows' IsUserAnAdmin says no to this token: the no-rights scenarios")
        TARGET.prepare(ABSENT)
        dacl = TARGET.dacl()
        TARGET.dacl(dacl)
        status, out, err = TARGET._run([TARGET.helpers["without_admin"], TARGET.exe], stdin=b"1\n1\n")
        self.assertEqual((status, out.replace(b"\r\n", b"\n").decode("utf-8"), err),
                         (3, LANGUAGE_PROMPT + JA_MENU + JA_DENIED, b""), f"the key's DACL {dacl}")
        self.assertEqual(TARGET.read(VALUE), ABSENT)
        # The same run with the full token writes: the refusal was the token's.
        status, out, err = TARGET._run([TARGET.exe], stdin=b"1\n1\n")
        self.assertEqual((status, TARGET.read(VALUE)), (0, CAPS_AS_CTRL), out.decode("utf-8", "replace"))


class KeyBackupOnWine(unittest.TestCase):
    """The windows target's backup of the machine's key, tried on the prefix's key: a run that is
    interrupted puts the key back, and one that was killed leaves it for the next run to put back."""

    def setUp(self):
        if TARGET.name != "wine":
            self.skipTest("tried under Wine, on the prefix's key")
        self.path = os.path.join(TARGET.scratch, "keyboard-layout.json")
        TARGET.prepare(LONGER_MAP)
        self.dacl = TARGET.dacl()

    def tearDown(self):
        TARGET.dacl(self.dacl)

    def damage(self):
        """What a run in the middle of a refusal scenario leaves: another map, no sentinel, a
        read-only DACL."""
        TARGET.set_value(VALUE, "REG_BINARY", CAPS_AS_CTRL.hex())
        TARGET.remove_value(OTHER_VALUE)
        TARGET.dacl(WindowsTarget.READ_ONLY_DACL)

    def assert_as_found(self):
        self.assertEqual(TARGET.dacl(), self.dacl, "the key's DACL")
        self.assertEqual((TARGET.read(VALUE), TARGET.read(OTHER_VALUE)), (LONGER_MAP, OTHER_BYTES), "the values")

    def test_an_interrupted_run_puts_the_key_back(self):
        backup = KeyBackup(TARGET, self.path)
        backup.save()
        with self.assertRaises(KeyboardInterrupt):
            try:
                self.damage()
                raise KeyboardInterrupt  # Ctrl+C in the middle of a scenario
            finally:
                backup.restore()
        self.assert_as_found()
        self.assertFalse(os.path.exists(self.path), "the backup is gone once the key is back")

    def test_the_next_run_puts_back_what_a_killed_run_left(self):
        KeyBackup(TARGET, self.path).save()
        self.damage()  # and then the run is killed: no restore
        backup = KeyBackup(TARGET, self.path)
        backup.save()
        self.assert_as_found()
        backup.restore()
        self.assert_as_found()
        self.assertFalse(os.path.exists(self.path))

    def test_a_new_run_starts_by_putting_back_what_a_killed_run_left(self):
        KeyBackup(TARGET, self.path).save()
        self.damage()  # the read-only DACL included, and then the run is killed
        target = WindowsTarget(TARGET.exe, TARGET.helpers, backup=self.path, prefix=TARGET.prefix)
        try:
            self.assert_as_found()
        finally:
            target.close()
        self.assert_as_found()
        self.assertFalse(os.path.exists(self.path))

    def test_without_a_key_there_is_nothing_to_keep(self):
        TARGET.prepare(NO_KEY)
        try:
            with self.assertRaisesRegex(AssertionError, "does not exist: there is nothing to keep"):
                KeyBackup(TARGET, self.path).save()
            self.assertFalse(os.path.exists(self.path), "a backup was written")
        finally:
            TARGET.prepare(LONGER_MAP)

    def test_a_value_the_key_did_not_have_is_removed(self):
        TARGET.prepare(ABSENT)
        backup = KeyBackup(TARGET, self.path)
        backup.save()
        self.damage()
        backup.restore()
        self.assertEqual((TARGET.read(VALUE), TARGET.read(OTHER_VALUE)), (ABSENT, OTHER_BYTES))
        self.assertEqual(TARGET.dacl(), self.dacl)


def add_scenarios():
    for number, scenario in enumerate(SCENARIOS, 1):
        name = f"test_{number:02d}_" + re.sub(r"\W+", "_", scenario.name)
        setattr(EndToEnd, name, lambda self, s=scenario: self.check(s))


def registry_target(name, exe, prefix, helpers, backup):
    """The wine or the windows target (the windows one only where this machine's key may be
    changed, else the run ends as skipped), with the key kept in the file `backup` meanwhile."""
    if name == "windows" and os.environ.get(WINDOWS_OPT_IN) != "1":
        print(f"skipped: these tests change this machine's Keyboard Layout key; set {WINDOWS_OPT_IN}=1 "
              "to run them (the CI workflow does, on its throwaway runner)")
        sys.exit(SKIPPED)
    # Ctrl+Break and a polite kill end the run through the same path as Ctrl+C, which puts the
    # key back; a run killed outright leaves its backup for the next one.
    for signal_name in ("SIGBREAK", "SIGTERM"):
        if hasattr(signal, signal_name):
            signal.signal(getattr(signal, signal_name), signal.default_int_handler)
    return WindowsTarget(exe, helpers, backup=os.path.abspath(backup), prefix=prefix if name == "wine" else None)


def main():
    global TARGET
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--target", choices=["native", "wine", "windows"], required=True)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--prefix", help="the Wine prefix (wine target)")
    helpers = ("reg_value", "key_dacl", "without_admin", "exit_with", "shell32_no", "shell32_yes", "shell32_without")
    for helper in helpers:
        parser.add_argument("--" + helper.replace("_", "-"),
                            help="a helper built with the tests (wine and windows targets; shell32 stubs: wine)")
    parser.add_argument("--peak-kib", type=int, help="the most memory a run may hold (a sanitizer's build needs more)")
    parser.add_argument("--backup", help="where the key is kept while the tests change it (required on windows)")
    args, rest = parser.parse_known_args()
    if args.peak_kib:
        PEAK_KIB[args.target] = args.peak_kib
    given = {helper: os.path.abspath(getattr(args, helper)) for helper in helpers if getattr(args, helper)}
    if args.target == "native":
        TARGET = NativeTarget(args.exe)
    else:
        TARGET = registry_target(args.target, args.exe, args.prefix, given,
                                 args.backup or "keyboard-layout.backup.json")
    add_scenarios()
    try:
        unittest_run.run(rest)
    finally:
        TARGET.close()


if __name__ == "__main__":
    main()
