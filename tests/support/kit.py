"""The fleet kit (deploy/) as an administrator lays it out and a deployment tool runs it: every file
of it, as the checkout holds it, in a folder of its own whose path has a space (as a share such as
\\\\srv\\IT Tools\\capsremap has) with capsremap.exe beside them, each started from another current
folder that holds programs planted under the names of those the kit runs, in every host the
platform has: Windows' 64-bit cmd and Windows PowerShell, and their 32-bit twins in SysWOW64 (as
Intune runs a Win32 app's commands and, by default, a Remediation's scripts).

The tables of runs that the kit's tests (tests/e2e/kit_cmd_test.py, kit_powershell_test.py) check
are here, for workflow_test to read too."""
import os
import re
import shutil
import tempfile
from dataclasses import dataclass

from support.keymap import ABSENT, CAPS_AS_CTRL, LONGER_MAP, OTHER_BYTES, OTHER_VALUE, VALUE
from support.source import ROOT
from support.texts import EN_ALREADY, EN_ASSIGNED, EN_MENU, EN_RESET, LANGUAGE_PROMPT, printed_as_expected

FOLDER = os.path.join(ROOT, "deploy")
FILES = tuple(sorted(os.listdir(FOLDER)))
# What a kit file is run with, by its ending: the program in Windows' own folder and its
# arguments before the file. Each runs in both bitnesses where the platform has them.
HOSTS = {
    ".cmd": ((r"System32\cmd.exe", "/c"), (r"SysWOW64\cmd.exe", "/c")),
    ".ps1": tuple((rf"{folder}\WindowsPowerShell\v1.0\powershell.exe", "-NoProfile", "-ExecutionPolicy", "Bypass",
                   "-File") for folder in ("System32", "SysWOW64")),
}
# The names of the programs the kit runs, planted in the current folder: cmd looks a bare name up
# there first. A plant that runs leaves the file "ran" there (tests/win32/exit_with.cpp).
PLANTED = ("reg.exe", "findstr.exe", "powershell.exe", "cmd.exe", "icacls.exe")

# What a script that runs elevated could be led astray by: a place where every user may create
# files and folders first (%ProgramData%, %TEMP%, %PUBLIC%), in either shell's notation; reg's
# data from a variable, unquoted (cmd parses what the variable holds); and, in the kit's files, a
# program called by its bare name, which cmd looks up in the current folder first.
USER_WRITABLE = re.compile(r"%(?:ProgramData|TEMP|TMP|PUBLIC)%|\$env:(?:ProgramData|TEMP|TMP|PUBLIC)\b|GetTempPath|"
                           r"New-TemporaryFile", re.I)
UNQUOTED_DATA = re.compile(r"\breg(?:\.exe|%)?\b[^\n]* /d (?:[^\s\"]*[%!][^\s\"]*)", re.I)
PROGRAMS = ("reg", "findstr", "powershell", "pwsh", "cmd", "icacls", "cacls", "where", "whoami", "schtasks", "certutil",
            "wmic", "net", "sc", "takeown", "attrib", "find", "sort", "more", "choice", "timeout", "xcopy", "robocopy",
            "shutdown", "eventcreate", "wevtutil", "regini", "setx")
# A call by bare name, or a bare name put in a variable that a call then expands.
BARE_PROGRAM = re.compile(r"(?im)(?:^|[&|('(]|\bdo\s)\s*@?&?\s*(?:" + "|".join(PROGRAMS) + r")(?:\.exe)?(?=[\s'\")]|$)|"
                          r"\bset\s+\"?\w+=(?:" + "|".join(PROGRAMS) + r")(?:\.exe)?\"?\s*$")
UNSAFE = (("a place where every user may create files first", USER_WRITABLE), ("reg data from a variable, unquoted",
          UNQUOTED_DATA), ("a program by its bare name", BARE_PROGRAM))
# What a detection must not do: change the registry.
WRITES = re.compile(r"(?i)\.(?:SetValue|DeleteValue|DeleteSubKey\w*|CreateSubKey|SetAccessControl)\(|"
                    r"OpenSubKey\([^)]*,\s*\$true|\b(?:Set|New|Remove|Rename|Clear|Copy|Move)-Item\w*|"
                    r"\breg(?:\.exe)?\s+(?:add|delete|import|copy|restore|load)\b")
DETECTIONS = ("inventory.ps1", "detect.ps1", "detect-undo.ps1", "detect-app.ps1")


def line_faults(data):
    """What is wrong with a kit file's bytes as lines for Windows: not ASCII, a line end other than
    CRLF (cmd is reported to miss labels in a batch file with LF line ends), a last line without one."""
    faults = []
    if any(byte > 0x7E or (byte < 0x20 and byte not in b"\r\n\t") for byte in data):
        faults.append("not plain ASCII")
    if re.search(rb"(?<!\r)\n|\r(?!\n)", data):
        faults.append("a line end other than CRLF")
    if not data.endswith(b"\r\n"):
        faults.append("no line end after its last line")
    return faults


def unsafe(text, patterns=UNSAFE):
    """'line N: what' for each line of a script's `text` that an elevated run could be led astray
    by; a rem or # comment is no command."""
    found = []
    for number, line in enumerate(text.splitlines(), 1):
        if re.match(r"\s*(?:rem\b|#|@?rem\b)", line, re.I):
            continue
        found += [f"line {number}: {what}" for what, pattern in patterns if pattern.search(line)]
    return found


ANY = "\0any\0"  # stands for any text in what a run prints
PC = "\0pc\0"  # stands for the PC's name
HOLES = {ANY: r".*?", PC: r"[^\t\n]+"}
# What enable.cmd's last step shows of the map, as reg query prints it.
SHOWN = "\n".join(["", r"HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control\Keyboard Layout",
                   "    Scancode Map    REG_BINARY    " + CAPS_AS_CTRL.hex().upper(), "", ""])
KEPT = ("REG_BINARY", LONGER_MAP)
# A map kept by an earlier roll-out, and a value there that is no map.
FIRST_KEPT = ("REG_BINARY", CAPS_AS_CTRL[:8] + bytes.fromhex("01000000 00000000"))
NOT_A_MAP = ("REG_BINARY", LONGER_MAP[:-4] + bytes.fromhex("00004600"))
# A Scancode Map at each bound of what the kit puts back, and one past it: (its bytes, what a
# refusal names, or None where it is a map).
MAPPING = bytes.fromhex("1D003A00")


def scancode_map(mappings, count=None, terminator=bytes(4), header=bytes(8)):
    """A map of `mappings` entries, whose count says `count` (by default the right one)."""
    return header + (mappings + 1 if count is None else count).to_bytes(4, "little") + MAPPING * mappings + terminator


BOUNDS = (
    (scancode_map(0), None),  # 16 bytes: a header and a terminator, no mapping
    (scancode_map(0)[:12], "it is shorter than a header and a terminator"),
    (scancode_map(252), None),  # 1024 bytes, the most
    (scancode_map(253), "it is longer than 1024 bytes"),
    (scancode_map(1, terminator=bytes.fromhex("00004600")), "it does not end in a zero terminator"),
    (scancode_map(1, terminator=bytes.fromhex("46000000")), "it does not end in a zero terminator"),
    (scancode_map(1, count=3), "its count is 3, not 2"),
    (scancode_map(1, header=b"\1" + bytes(7)), "its first 8 bytes are not zero"),
    (scancode_map(1) + b"\0", "it is not whole DWORDs"),
    (b"", "it is empty"),
)
# A Scancode Map of another type than REG_BINARY, which nothing could put back as it was.
TEXT_MAP = ("REG_SZ", "capsremap\0".encode("utf-16-le"))


@dataclass
class Run:
    """One run of a kit file: the Scancode Map (bytes, ABSENT, or a value of another type as (type
    name, bytes)) and the kept map before it; its exit status, what it prints on its output and its
    error output (ANY and PC standing for what varies), and the map and the kept map after it."""
    file: str
    before: object
    kept: object
    status: int
    out: str
    after: object
    kept_after: object
    err: str = ""


def enabled(script):
    """What enable.cmd prints where capsremap writes its map."""
    return LANGUAGE_PROMPT + EN_MENU + EN_ASSIGNED + f"\n{script}: capsremap exit status 0\n" + ANY + SHOWN


CMD_RUNS = (
    Run("enable.cmd", ABSENT, ABSENT, 0, enabled("enable.cmd"), CAPS_AS_CTRL, ABSENT),
    Run("enable.cmd", LONGER_MAP, ABSENT, 0, "enable.cmd: kept the map there as the value capsremap kept map\n" +
        enabled("enable.cmd"), CAPS_AS_CTRL, KEPT),
    # Kept by an earlier run, the same as the one there, or capsremap's own map there since: nothing
    # to keep again, nor over the first.
    Run("enable.cmd", LONGER_MAP, KEPT, 0, enabled("enable.cmd"), CAPS_AS_CTRL, KEPT),
    Run("enable.cmd", CAPS_AS_CTRL, KEPT, 0, enabled("enable.cmd"), CAPS_AS_CTRL, KEPT),
    Run("enable.cmd", LONGER_MAP, FIRST_KEPT, 1, "", LONGER_MAP, FIRST_KEPT,
        "enable.cmd: another map is kept already as the value capsremap kept map; nothing was changed\n"),
    Run("enable.cmd", NOT_A_MAP[1], ABSENT, 1, "", NOT_A_MAP[1], ABSENT,
        "enable.cmd: the Scancode Map there is not a valid map: it does not end in a zero terminator; nothing was "
        "changed\n"),
    Run("enable.cmd", TEXT_MAP, ABSENT, 1, "", TEXT_MAP, ABSENT,
        "enable.cmd: the Scancode Map there is not a valid map: it is not REG_BINARY; nothing was changed\n"),
    Run("disable.cmd", CAPS_AS_CTRL, KEPT, 0, "disable.cmd: put back the map kept as the value capsremap kept map\n" +
        ANY, LONGER_MAP, ABSENT),
    Run("disable.cmd", CAPS_AS_CTRL, ABSENT, 0, LANGUAGE_PROMPT + EN_MENU + EN_RESET +
        "\ndisable.cmd: capsremap exit status 0\n" + ANY, ABSENT, ABSENT),
    Run("disable.cmd", ABSENT, ABSENT, 0, LANGUAGE_PROMPT + EN_MENU + EN_ALREADY +
        "\ndisable.cmd: capsremap exit status 0\n" + ANY, ABSENT, ABSENT),
    Run("disable.cmd", LONGER_MAP, ABSENT, 0, "disable.cmd: the Scancode Map there is not capsremap's, and none was "
        "kept: it stays\n", LONGER_MAP, ABSENT),
    Run("disable.cmd", CAPS_AS_CTRL, NOT_A_MAP, 1, "", CAPS_AS_CTRL, NOT_A_MAP,
        "disable.cmd: the map kept as the value capsremap kept map is not a valid map: it does not end in a zero "
        "terminator; nothing was changed\n"),
    Run("set-value.cmd", ABSENT, ABSENT, 0, "set-value.cmd: wrote capsremap's map\n" + ANY, CAPS_AS_CTRL, ABSENT),
    Run("set-value.cmd", LONGER_MAP, ABSENT, 0, "set-value.cmd: kept the map there as the value capsremap kept map\n"
        "set-value.cmd: wrote capsremap's map\n" + ANY, CAPS_AS_CTRL, KEPT),
    Run("set-value.cmd", LONGER_MAP, FIRST_KEPT, 1, "", LONGER_MAP, FIRST_KEPT,
        "set-value.cmd: another map is kept already as the value capsremap kept map; nothing was changed\n"),
    Run("reset-value.cmd", CAPS_AS_CTRL, ABSENT, 0, "reset-value.cmd: deleted capsremap's map\n" + ANY, ABSENT, ABSENT),
    Run("reset-value.cmd", CAPS_AS_CTRL, KEPT, 0, "reset-value.cmd: put back the map kept as the value capsremap kept "
        "map\n" + ANY, LONGER_MAP, ABSENT),
    # On a PC that is already clean: no failure, and nothing to say.
    Run("reset-value.cmd", ABSENT, ABSENT, 0, "", ABSENT, ABSENT),
    Run("reset-value.cmd", LONGER_MAP, ABSENT, 0, "reset-value.cmd: the Scancode Map there is not capsremap's, and "
        "none was kept: it stays\n", LONGER_MAP, ABSENT),
)
# The PowerShell files, each as the tool that runs it: a detection changes nothing.
POWERSHELL_RUNS = (
    Run("inventory.ps1", ABSENT, ABSENT, 0, f"{PC}\tnone\n", ABSENT, ABSENT),
    Run("inventory.ps1", CAPS_AS_CTRL, ABSENT, 0, f"{PC}\tcapsremap (no note of when it was written)\n", CAPS_AS_CTRL,
        ABSENT),
    Run("inventory.ps1", LONGER_MAP, ABSENT, 1, f"{PC}\tother: 24 bytes, 2 mappings, SHA-256 {ANY}, "
        f"{LONGER_MAP.hex().upper()}\n", LONGER_MAP, ABSENT),
    Run("inventory.ps1", LONGER_MAP, NOT_A_MAP, 1, f"{PC}\tother: 24 bytes, 2 mappings, SHA-256 {ANY}, "
        f"{LONGER_MAP.hex().upper()}; a map is kept already\n", LONGER_MAP, NOT_A_MAP),
    Run("detect.ps1", LONGER_MAP, ABSENT, 1, "another map is there: not set\n", LONGER_MAP, ABSENT),
    Run("detect.ps1", ABSENT, ABSENT, 1, "no map: not set\n", ABSENT, ABSENT),
    Run("detect.ps1", CAPS_AS_CTRL, ABSENT, 0, "capsremap's map is set; no note of when it was written\n", CAPS_AS_CTRL,
        ABSENT),
    Run("remediate.ps1", LONGER_MAP, ABSENT, 0, "kept the map there as the value capsremap kept map\nwrote capsremap's "
        "map: Caps Lock is left Ctrl once Windows restarts\n", CAPS_AS_CTRL, KEPT),
    Run("remediate.ps1", LONGER_MAP, KEPT, 0, "wrote capsremap's map: Caps Lock is left Ctrl once Windows restarts\n",
        CAPS_AS_CTRL, KEPT),
    Run("remediate.ps1", CAPS_AS_CTRL, KEPT, 0, "wrote capsremap's map: Caps Lock is left Ctrl once Windows restarts\n",
        CAPS_AS_CTRL, KEPT),
    Run("remediate.ps1", ABSENT, ABSENT, 0, "wrote capsremap's map: Caps Lock is left Ctrl once Windows restarts\n",
        CAPS_AS_CTRL, ABSENT),
    Run("remediate.ps1", LONGER_MAP, NOT_A_MAP, 1, "another map is kept already as the value capsremap kept map; "
        "nothing was changed\n", LONGER_MAP, NOT_A_MAP),
    Run("remediate.ps1", NOT_A_MAP[1], ABSENT, 1, "the Scancode Map there is not a valid map: it does not end in a "
        "zero terminator; nothing was changed\n", NOT_A_MAP[1], ABSENT),
    Run("remediate.ps1", TEXT_MAP, ABSENT, 1, "the Scancode Map there is not a valid map: it is String, not REG_BINARY; "
        "nothing was changed\n", TEXT_MAP, ABSENT),
    Run("inventory.ps1", TEXT_MAP, ABSENT, 1, f"{PC}\tother: a value of type String, not REG_BINARY\n", TEXT_MAP, ABSENT),
    Run("detect-undo.ps1", CAPS_AS_CTRL, KEPT, 1, "capsremap's map is there\n", CAPS_AS_CTRL, KEPT),
    Run("detect-undo.ps1", LONGER_MAP, ABSENT, 0, "capsremap's map is not there; no note of when it was written\n",
        LONGER_MAP, ABSENT),
    Run("remediate-undo.ps1", CAPS_AS_CTRL, KEPT, 0, "put back the map kept as the value capsremap kept map\n",
        LONGER_MAP, ABSENT),
    Run("remediate-undo.ps1", CAPS_AS_CTRL, ABSENT, 0, "deleted capsremap's map\n", ABSENT, ABSENT),
    Run("remediate-undo.ps1", LONGER_MAP, ABSENT, 0, "capsremap's map is not there, and none was kept: nothing to take "
        "away\n", LONGER_MAP, ABSENT),
    Run("remediate-undo.ps1", CAPS_AS_CTRL, NOT_A_MAP, 1, "the map kept as the value capsremap kept map is not a valid "
        "map: it does not end in a zero terminator; nothing was changed\n", CAPS_AS_CTRL, NOT_A_MAP),
    Run("detect-app.ps1", CAPS_AS_CTRL, ABSENT, 0, "Caps Lock is left Ctrl; no note of when it was written\n",
        CAPS_AS_CTRL, ABSENT),
    Run("detect-app.ps1", LONGER_MAP, ABSENT, 1, "", LONGER_MAP, ABSENT),
    # The longest map, shown within what a Remediation's output keeps.
    Run("inventory.ps1", BOUNDS[2][0], ABSENT, 1, f"{PC}\tother: 1024 bytes, 252 mappings, SHA-256 {ANY}, "
        f"{BOUNDS[2][0][:256].hex().upper()} and 768 bytes more\n", BOUNDS[2][0], ABSENT),
    # A kept map at each bound of a Scancode Map, and one past it.
    *(Run("remediate-undo.ps1", CAPS_AS_CTRL, ("REG_BINARY", data), 0, "put back the map kept as the value capsremap "
          "kept map\n", data, ABSENT) if fault is None else
      Run("remediate-undo.ps1", CAPS_AS_CTRL, ("REG_BINARY", data), 1, "the map kept as the value capsremap kept map is "
          f"not a valid map: {fault}; nothing was changed\n", CAPS_AS_CTRL, ("REG_BINARY", data))
      for data, fault in BOUNDS),
)


class Folder:
    """The kit laid out in `target`'s scratch folder, removed when `case` ends."""

    def __init__(self, case, target, exe=None):
        """The kit beside `exe` (by default the target's capsremap.exe); nothing that the kit keeps
        on the target's key yet."""
        self.case, self.target = case, target
        target.forget_kit()
        self.path = tempfile.mkdtemp(prefix="capsremap kit ", dir=target.scratch)
        case.addCleanup(shutil.rmtree, self.path)
        source = target.programs.kit(FOLDER)
        for name in FILES:
            shutil.copyfile(os.path.join(source, name), os.path.join(self.path, name))
        self.place_exe(exe or target.exe)
        # Another folder to start from, holding the plants.
        self.cwd = tempfile.mkdtemp(prefix="current ", dir=target.scratch)
        case.addCleanup(shutil.rmtree, self.cwd)
        with open(os.path.join(self.cwd, "exit-status"), "w") as f:
            f.write("0")
        for name in PLANTED:
            shutil.copyfile(target.programs["exit_with"], os.path.join(self.cwd, name))

    def place_exe(self, exe):
        """`exe` as the kit's capsremap.exe."""
        shutil.copyfile(exe, os.path.join(self.path, "capsremap.exe"))

    def hosts(self, name):
        """The command lines that run kit file NAME in every host this platform has: under Wine,
        whose prefix has no 32-bit programs, the 64-bit ones alone."""
        found = []
        for program, *arguments in HOSTS[os.path.splitext(name)[1]]:
            path = self.target.host.system_program(program)
            if path:
                found.append([path, *arguments, self.target.host.path(os.path.join(self.path, name))])
        return found

    def run(self, command, stdin=b""):
        """Runs `command` from the other current folder; its status and output."""
        return self.target.host.run(command, stdin=stdin, cwd=self.cwd)

    def check(self, runs):
        """Runs each of `runs` in every host, from a key as the run says, and verifies it; then
        nothing of the kit may be under HKLM\\SOFTWARE, in either view."""
        for row in runs:
            for command in self.hosts(row.file):
                with self.case.subTest(file=row.file, host=command[0], before=row.before, kept=row.kept):
                    self.target.prepare(row.before, kept=row.kept)
                    self.verify(row, self.run(command))
        self.case.assertEqual(self.target.stray_kit_keys(), [], "the kit's state belongs in the Keyboard Layout key alone")

    def verify(self, row, ran):
        """Fails unless `ran` ended as `row` says: its status, what it printed on either stream, the
        map and the kept map after it, the key's other value as it was, and no plant run. What
        differs shows as a diff."""
        case = self.case
        out = ran.out.decode("utf-8", "replace").replace("\r\n", "\n")
        err = ran.err.decode("utf-8", "replace").replace("\r\n", "\n")
        for stream, expected, printed in (("output", row.out, out), ("error output", row.err, err)):
            differs = printed_as_expected(expected, printed, HOLES)
            if differs:
                case.fail(f"the {stream} of {row.file} differs from what was expected:\n{differs}\n{ran.said()}")
        case.assertEqual(ran.status, row.status, ran.said())
        if row.file.endswith(".ps1"):
            case.assertLess(len(out), 2048, "a Remediation's output is cut at 2,048 characters")
        case.assertFalse(os.path.exists(os.path.join(self.cwd, "ran")), f"a program planted in the current folder ran: "
                         f"{ran.said()}")
        found = self.target.state()
        after = f"{row.after[0]} {row.after[1].hex().upper()}" if isinstance(row.after, tuple) else row.after
        case.assertEqual((found.read(VALUE), found.read(OTHER_VALUE), self.target.kept(found)),
                         (after, OTHER_BYTES, row.kept_after), ran.said())
