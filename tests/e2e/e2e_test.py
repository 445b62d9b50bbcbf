#!/usr/bin/env python3
"""End-to-end runs of the capsremap program against a real registry: the scenario table
(support.scenarios), run on the build's target (support.targets): natively on the Linux build's
registry folder, under Wine in the test run's prefix, on Windows against the machine's own key
(where CAPSREMAP_E2E_CHANGE_THIS_MACHINE=1, else the whole file is skipped).

Runs on: native, sanitize, windows, msvc
Needs: wine, machine-key

Each scenario needs what its `how` and its registry before need (support.targets.HOW_NEEDS); a
target that lacks it skips the scenario and says why. The key always holds a second value that
must never change. With --capsremap PATH the scenarios run against that exe (a release's) with
the build's helpers.

  e2e_test.py --programs BUILD/tests/programs.json [--capsremap PATH] [-k NAME]
"""
from support import runner, scenarios
from support.keymap import LONGER_MAP, VALUE
from support.targets import registry_target
from support.texts import EN_INVALID, EN_MENU, LANGUAGE_PROMPT

# The most a run may hold while it reads that line: a native run is small; under Wine the process
# holds Wine's own DLLs as well (about 16 MiB here), and on Windows the same bound holds for the
# working set; a sanitizer's runtime alone holds more.
PEAK_KIB = {"native": 4 << 10, "wine": 64 << 10, "windows": 64 << 10}
SANITIZED_PEAK_KIB = 64 << 10
# A menu answer of this many bytes and no line ending until its end; it begins with "1".
LONG_LINE_BYTES = 256 << 20


def long_line_input():
    yield b"2\n"
    block = b"1" * (1 << 20)
    for _ in range(LONG_LINE_BYTES // len(block)):
        yield block
    yield b"\r\nq\n"


class EndToEnd(runner.Case):
    def test_a_menu_answer_of_hundreds_of_megabytes(self):
        # It is read in bounded memory, counts as one invalid answer, and the next answer is taken.
        # The memory is GNU time's peak resident set natively, Windows' peak working set elsewhere.
        target = self.context
        target.prepare(LONGER_MAP)
        ran, peak_kib = target.run_piped(long_line_input())
        self.assertEqual(ran.out.decode("utf-8"),
                         (LANGUAGE_PROMPT + EN_MENU + EN_INVALID + EN_MENU).replace("\n", target.newline), "output")
        self.assertEqual((ran.status, ran.err), (0, b""), "exit status and stderr")
        bound = SANITIZED_PEAK_KIB if target.sanitized else PEAK_KIB[target.name]
        self.assertLess(peak_kib, bound, "peak memory in KiB")
        self.assertGreater(peak_kib, 256, "peak memory in KiB: a run holds its own code at least, so this measured nothing")
        self.assertEqual(target.state().read(VALUE), LONGER_MAP, "Scancode Map after the run")


scenarios.add_tests(EndToEnd)

if __name__ == "__main__":
    runner.main(context=lambda programs: registry_target(programs, "keyboard-layout.e2e.backup.json"))
