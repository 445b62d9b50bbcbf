"""A terminal on a pseudo console: pseudo_console.exe (tests/pseudo_console/pseudo_console.cpp)
relays what the console host writes and what is typed; pyte, a maintained terminal emulator, draws
the screen and answers what a terminal answers (the device attributes, the cursor's position)
back through the relay. The tests wait on the drawn screen, and type when a prompt is there."""
import contextlib
import subprocess
import threading

import pyte

from support import heads

COLUMNS, LINES = 120, 50  # the pseudo console's size, as the relay makes it
WAIT_SECONDS = 60  # the most a wait on the screen takes before it fails


# A terminal's answer to the primary device attributes query (ESC [ c): a VT100-class terminal
# with selective erase, one extension parameter at least. A console host before
# microsoft/terminal#18681 waits out its time for an answer without one, as pyte's own ESC [ ? 6 c.
DEVICE_ATTRIBUTES = "\x1b[?61;6c"


class Screen(pyte.HistoryScreen):
    """pyte's screen with a scrollback, whose answers to the host's queries go to `answer`."""

    def __init__(self, answer):
        super().__init__(COLUMNS, LINES, history=10000, ratio=0.5)
        self.answer = answer

    def write_process_input(self, data):
        self.answer(data.encode("utf-8"))

    def report_device_attributes(self, mode=0, **kwargs):
        # The primary query alone, as pyte answers it; a private one (ESC [ > c) has no answer.
        if mode == 0 and not kwargs.get("private"):
            self.write_process_input(DEVICE_ATTRIBUTES)


def visible(raw):
    """The bytes as they came, ESC shown as ^[ and other control bytes but CR and LF as \\xHH."""
    text = raw.decode("utf-8", "replace").replace("\x1b", "^[")
    return "".join(c if c >= " " or c in "\r\n" else f"\\x{ord(c):02x}" for c in text)


class Terminal:
    """The relay running `command` (a Windows command line, through `host`), drawn by pyte. Each
    wait gives up after `seconds` with an AssertionError that shows the screen, the output as it
    came, what the relay said and what about() adds."""

    def __init__(self, host, command, seconds=WAIT_SECONDS, about=lambda: ""):
        heads.require("console", "drives a pseudo console")
        self.seconds = seconds
        self.about = about
        # Windows' console host ends its output once the relay closes the pseudo console; Wine's never.
        self.output_ends = not host.wine
        self.changed = threading.Condition()
        self.typing = threading.Lock()
        self.raw = bytearray()
        self.said = bytearray()
        self.output_ended = False
        self.screen = Screen(self.write)
        self.stream = pyte.ByteStream(self.screen)
        self.typed_below = 0  # the number of lines when keys were last typed
        self.process = subprocess.Popen(host.command(command), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=host.environment())
        for pipe, output in ((self.process.stdout, True), (self.process.stderr, False)):
            threading.Thread(target=self.read, args=(pipe, output), daemon=True).start()

    def read(self, pipe, output):
        while chunk := pipe.read1(4096):
            with self.changed:
                if output:
                    self.raw += chunk
                    self.stream.feed(chunk)
                else:
                    self.said += chunk
                self.changed.notify_all()
        with self.changed:
            if output:
                self.output_ended = True
            self.changed.notify_all()

    def write(self, data):
        # Once the relay has ended, what it told says why.
        with self.typing, contextlib.suppress(BrokenPipeError, ValueError):
            self.process.stdin.write(data)
            self.process.stdin.flush()

    def lines(self):
        """The scrollback and the screen, one line each, trailing blanks and blank last lines dropped."""
        rows = ["".join(row[x].data for x in range(COLUMNS)) for row in self.screen.history.top]
        rows += self.screen.display
        rows = [row.rstrip() for row in rows]
        while rows and not rows[-1]:
            rows.pop()
        return rows

    def status(self):
        """The program's exit status as the relay told it, or None before its end."""
        for line in self.said.decode("utf-8", "replace").splitlines():
            if line.startswith("exit ") and line[5:].isdigit():
                return int(line[5:])
        return None

    def wait(self, what, shown, seconds=None):
        """Waits until shown() holds (checked on each output); an AssertionError once the time (the
        terminal's, or `seconds`) is up."""
        seconds = seconds or self.seconds
        with self.changed:
            if self.changed.wait_for(shown, seconds):
                return
            raise self.failure(f"{what} did not come in {seconds} s")

    def failure(self, what):
        """An AssertionError that says `what`, then shows the screen, the output as it came, what the
        relay said and what about() adds."""
        return AssertionError(f"{what}; the screen:\n" + "\n".join(self.lines()) +
                              f"\nthe output as it came:\n{visible(bytes(self.raw))}\n"
                              f"the relay said: {self.said.decode('utf-8', 'replace')!r}" + self.about())

    def since_typed(self):
        """The lines that came after the last keys were typed: below the line that was last then."""
        lines = self.lines()
        return lines[min(self.typed_below, len(lines)):]

    def expect(self, prompt, seconds=None):
        """Waits until the last line ends with `prompt`, as a prompt does with the cursor after it (its
        last space may come as a cursor move), below the line where keys were last typed."""
        shown = prompt.rstrip(" ")
        self.wait(f'the prompt "{prompt}"', lambda: (lambda after: bool(after) and after[-1].endswith(shown))(
            self.since_typed()), seconds)

    def line(self, text):
        """Waits until a line below the one where keys were last typed is `text`."""
        self.wait(f'the line "{text}"', lambda: text in self.since_typed())

    def type(self, keys):
        with self.changed:
            self.typed_below = len(self.lines())
        self.write(keys.encode("utf-8"))

    def finish(self, last):
        """Waits for the program's end, then for the host's last output: on Windows the output's end
        (its host ends it once the relay closes the pseudo console: a relay that never does fails
        here), under Wine, whose host never ends it, a last line that ends with `last`; a screen
        without `last` then fails. The status and the lines."""
        self.wait("the program's end", lambda: self.status() is not None)
        ends_with_last = lambda: bool(self.lines()) and self.lines()[-1].endswith(last)  # noqa: E731
        if not self.output_ends:
            self.wait(f'the last line "{last}"', ends_with_last)
        else:
            self.wait("the end of the console host's output, once the relay closed the pseudo console",
                      lambda: self.output_ended)
            if not ends_with_last():
                raise self.failure(f'the output ended without the last line "{last}"')
        return self.status(), self.lines()

    def close(self):
        """Ends the relay (it ends with its input) and waits for it. Not for the end of its output:
        Wine's helper processes (explorer.exe's desktop among them) inherit the relay's streams and
        outlive it by many seconds, and the readers end with the last of them."""
        with self.typing:
            self.process.stdin.close()
        with contextlib.suppress(subprocess.TimeoutExpired):
            self.process.wait(timeout=30)
        self.process.kill()  # one that has not ended by then; nothing once it has
        self.process.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def on_pseudo_console(host, programs, program, about=lambda: ""):
    """A terminal on the relay (the build's pseudo_console.exe) running `program`, a Windows
    command line, in a pseudo console; under Wine through the shim, which gives the program the
    console's handles. A wait that fails adds about() to what it shows."""
    command = [programs["pseudo_console"], "--seconds", str(2 * WAIT_SECONDS)]
    if host.wine:
        command += ["--shim", host.path(programs["pseudo_console_shim"])]
    return Terminal(host, [*command, "--", *program], seconds=WAIT_SECONDS, about=about)
