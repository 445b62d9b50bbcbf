#!/usr/bin/env python3
"""The terminal that draws the pseudo console (support.terminal) answers what the console host
asks it, as a terminal does: pyte's answer goes back through the relay into the console's input.

Runs on: windows
Needs: wine, console

Under Wine, whose console host asks nothing of its own but passes a program's device-attributes
query (ESC [ c) on to the terminal. Windows' console host asks its own when it starts and waits up
to 3 s for the answer (microsoft/terminal, src/host/VtIo.cpp); hosts before microsoft/terminal#18681
waited that out at every start for an answer without an extension parameter, as pyte's own ESC [ ? 6 c
is: the terminal answers with one. Nothing here touches the registry, so it runs beside the tests
that do.

  terminal_test.py --programs BUILD/tests/programs.json
"""
import os
import tempfile

from support import runner
from support.terminal import on_pseudo_console
from support.windows import Host


class TerminalAnswers(runner.Case):
    def test_the_device_attributes_query_is_answered_into_the_console_s_input(self):
        host = Host(self.context.prefix)
        with tempfile.TemporaryDirectory() as folder:
            query = os.path.join(folder, "query.txt")
            with open(query, "wb") as f:
                f.write(b"query:\x1b[c")
            # cmd's "set /p" reads the answer as a typed line, and the console echoes it: its ESC
            # shows as nothing.
            program = [host.cmd, "/c", "type", host.path(query), "&", "set", "/p", "answer="]
            with on_pseudo_console(host, self.context, program) as terminal:
                terminal.wait("the terminal's answer, ESC [ ? 6 1 ; 6 c, echoed", lambda: "query:[?61;6c" in terminal.lines())
                terminal.type("\r")
                status, _ = terminal.finish("")
        self.assertEqual(status, 0)


if __name__ == "__main__":
    runner.main()
