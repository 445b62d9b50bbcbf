"""Windows programs as the tests start them: directly on Windows, through `wine` elsewhere, in
the Wine prefix of the test run. Everything else is the same for both."""
import os

from support import heads, processes


class Host:
    """Where Windows programs run: Windows itself (no prefix), or Wine with `prefix`."""

    def __init__(self, prefix=None):
        self.prefix = os.path.abspath(prefix) if prefix else None
        self.wine = self.prefix is not None
        # Wine's own System32; on Windows the machine's.
        self.system32 = r"C:\windows\system32" if self.wine else os.path.join(os.environ["SystemRoot"], "System32")
        # cmd.exe and reg.exe by their full paths: `wine cmd` goes through start.exe and
        # ShellExecuteEx, one more process for each call.
        self.cmd = self.system32 + r"\cmd.exe"
        self.reg = self.system32 + r"\reg.exe"

    def system_program(self, relative):
        """The Windows path of a program in Windows' own folder (relative: "System32\\cmd.exe",
        "SysWOW64\\cmd.exe"), or None where this machine has no such file: a Wine prefix of 64-bit
        Wine alone has no SysWOW64."""
        windows = r"C:\windows" if self.wine else os.environ["SystemRoot"]
        here = (os.path.join(self.prefix, "drive_c", "windows", *relative.lower().split("\\")) if self.wine else
                os.path.join(windows, relative))
        return windows + "\\" + relative if os.path.isfile(here) else None

    def path(self, path):
        """A path of this machine as the Windows programs see it: under Wine, the Linux root is drive Z:."""
        path = os.path.abspath(path)
        return "Z:" + path.replace("/", "\\") if self.wine else path

    def environment(self, quiet=True):
        """The environment for a Windows program: under Wine, the prefix, and Wine's own messages
        off (quiet) or only its fixme lines off, so that a failed call says why."""
        if not self.wine:
            return dict(os.environ)
        heads.require("wine", "starts a Windows program under Wine")
        # Wine makes a prefix where there is none, without what wineboot sets up, and leaves its
        # server running: a test that gets here outside the wine fixture stops, with its name.
        if not os.path.isfile(os.path.join(self.prefix, "capsremap-fixture")):
            raise AssertionError(f"no Wine prefix at {self.prefix}: this test runs Wine programs outside the wine "
                                 "fixture (wine_prefix_start makes it)")
        return dict(os.environ, WINEPREFIX=self.prefix, WINEDEBUG="-all" if quiet else "fixme-all")

    def command(self, args):
        """The command line that starts the Windows program args[0] with the rest as its arguments."""
        return ["wine", *args] if self.wine else list(args)

    def run(self, args, stdin=b"", cwd=None, quiet=True, timeout=120):
        """Runs a Windows program; its status and output (processes.Ran)."""
        return processes.run(self.command(args), stdin=stdin, env=self.environment(quiet), cwd=cwd, timeout=timeout)

    def program_data(self):
        """%ProgramData%, as a path of this machine."""
        if self.wine:
            return os.path.join(self.prefix, "drive_c", "ProgramData")
        return os.environ["ProgramData"]

    def user_profile(self):
        """%USERPROFILE%, as a path of this machine."""
        if self.wine:
            return os.path.join(self.prefix, "drive_c", "users", os.environ.get("USER", "root"))
        return os.environ["USERPROFILE"]
