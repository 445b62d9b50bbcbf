"""The end-to-end scenarios: one table of runs of capsremap, each with the registry before, the
answers typed and the output and exit status of each run, and the registry after, and the check
that runs one on a target (support.targets). tests/e2e/e2e_test.py runs every row; the signed
release's test runs a few against the signed exe. A row's test is named for the row (test_ and
its name in words), so that a row added anywhere changes no other test's name."""
import re
from dataclasses import dataclass

from support import runner
from support.keymap import ABSENT, CAPS_AS_CTRL, LONGER_MAP, NO_KEY, OTHER_BYTES, OTHER_VALUE, VALUE
from support.targets import HOW_NEEDS
from support.texts import (EN_ALREADY, EN_ASSIGNED, EN_DENIED, EN_FAILED, EN_INVALID, EN_MENU, EN_NO_RIGHTS, EN_RESET,
                           INVALID_LANGUAGE, JA_ALREADY, JA_ASSIGNED, JA_DENIED, JA_INVALID, JA_MENU, JA_NO_RIGHTS,
                           JA_RESET, LANGUAGE_PROMPT, printed_as_expected)

# Stands for the failure's description, which each platform words in its own way.
DESCRIPTION = "\0description\0"


@dataclass
class Run:
    """One more run of capsremap, on the registry the run before it left: the answers typed, and
    what it must print, to the last byte, and end with."""
    answers: object
    output: str
    status: int = 0


@dataclass
class Scenario:
    name: str
    answers: object  # text, sent as UTF-8, or the bytes themselves
    before: object  # bytes, ABSENT or NO_KEY
    output: str
    after: object  # after the last run
    status: int = 0
    # admin; no-rights (the rights check says no); read-only (the key cannot be written); and,
    # where a shell32.dll can be swapped for capsremap.exe alone, no-function (shell32 has no
    # IsUserAnAdmin), planted (a shell32.dll that says yes beside the exe and in the current folder,
    # while the one in System32 says no) and by-name (System32's shell32.dll asks for a DLL by name
    # that only the exe's folder and the current one hold)
    how: str = "admin"
    then: tuple = ()  # the runs after the first, in turn

    def runs(self):
        """Every run of the row, the first one's fields first."""
        return (Run(self.answers, self.output, self.status), *self.then)


SCENARIOS = [
    Scenario("enable creates the value", "2\n1\n", ABSENT, LANGUAGE_PROMPT + EN_MENU + EN_ASSIGNED, CAPS_AS_CTRL),
    Scenario("enable replaces a longer map", "2\n1\n", LONGER_MAP, LANGUAGE_PROMPT + EN_MENU + EN_ASSIGNED,
             CAPS_AS_CTRL),
    Scenario("enable twice", "2\n1\n", ABSENT, LANGUAGE_PROMPT + EN_MENU + EN_ASSIGNED, CAPS_AS_CTRL,
             then=(Run("2\n1\n", LANGUAGE_PROMPT + EN_MENU + EN_ASSIGNED),)),
    Scenario("enable over a longer map, then disable", "2\n1\n", LONGER_MAP, LANGUAGE_PROMPT + EN_MENU + EN_ASSIGNED,
             ABSENT, then=(Run("1\n2\n", LANGUAGE_PROMPT + JA_MENU + JA_RESET),)),
    Scenario("enable in Japanese", "1\n1\n", LONGER_MAP, LANGUAGE_PROMPT + JA_MENU + JA_ASSIGNED, CAPS_AS_CTRL),
    Scenario("enable without the key", "2\n1\n", NO_KEY, LANGUAGE_PROMPT + EN_MENU + EN_FAILED + DESCRIPTION + "\n",
             NO_KEY, status=3),
    Scenario("reset deletes the value", "2\n2\n", LONGER_MAP, LANGUAGE_PROMPT + EN_MENU + EN_RESET, ABSENT),
    Scenario("reset in Japanese", "1\n2\n", CAPS_AS_CTRL, LANGUAGE_PROMPT + JA_MENU + JA_RESET, ABSENT),
    Scenario("reset when already reset", "1\n2\n", ABSENT, LANGUAGE_PROMPT + JA_MENU + JA_ALREADY, ABSENT),
    Scenario("reset without the key", "2\n2\n", NO_KEY, LANGUAGE_PROMPT + EN_MENU + EN_ALREADY, NO_KEY),
    Scenario("quit with q", "2\nq\n", LONGER_MAP, LANGUAGE_PROMPT + EN_MENU, LONGER_MAP),
    Scenario("quit with Q", "1\nQ\n", CAPS_AS_CTRL, LANGUAGE_PROMPT + JA_MENU, CAPS_AS_CTRL),
    Scenario("invalid answers at both prompts", "\n 1\n01\nen\n2\n \nq \n3\nquit\nQ\n", LONGER_MAP,
             (LANGUAGE_PROMPT + INVALID_LANGUAGE) * 4 + LANGUAGE_PROMPT + (EN_MENU + EN_INVALID) * 4 + EN_MENU,
             LONGER_MAP),
    # A digit with a space after or before it, or two digits, as a script's echo or a person may
    # send them: none is a choice at either prompt.
    Scenario("a digit with a space or another digit at both prompts", "2 \n 2\n21\n1 \n2\n1 \n 2\n21\n2 \nq\n",
             LONGER_MAP, (LANGUAGE_PROMPT + INVALID_LANGUAGE) * 4 + LANGUAGE_PROMPT + (EN_MENU + EN_INVALID) * 4 + EN_MENU,
             LONGER_MAP),
    # Ctrl+Z ends a console's input only when typed there; in an answers file it is one more line.
    Scenario("a line of Ctrl+Z in redirected answers", "2\n\x1a\n1\n", ABSENT,
             LANGUAGE_PROMPT + EN_MENU + EN_INVALID + EN_MENU + EN_ASSIGNED, CAPS_AS_CTRL),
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
    # The key's refusal comes when it is opened for writing, before there is a value to look for.
    Scenario("reset refused where there is no value", "2\n2\n", ABSENT, LANGUAGE_PROMPT + EN_MENU + EN_DENIED, ABSENT,
             status=3, how="read-only"),
    Scenario("enable refused, in Japanese", "1\n1\n", LONGER_MAP, LANGUAGE_PROMPT + JA_MENU + JA_DENIED, LONGER_MAP,
             status=3, how="read-only"),
    Scenario("shell32 without IsUserAnAdmin", "1\n\n2\n", CAPS_AS_CTRL, LANGUAGE_PROMPT + JA_NO_RIGHTS,
             CAPS_AS_CTRL, status=1, how="no-function"),
    Scenario("a planted shell32.dll is never loaded", "2\n\n2\n", LONGER_MAP, LANGUAGE_PROMPT + EN_NO_RIGHTS,
             LONGER_MAP, status=1, how="planted"),
    # What a system DLL loads by name on capsremap's behalf comes from System32 too, never from the
    # exe's folder or the current one.
    Scenario("a DLL that a system DLL asks for by name never comes from beside the exe", "2\nq\n", LONGER_MAP,
             LANGUAGE_PROMPT + EN_MENU, LONGER_MAP, how="by-name"),
]
BY_NAME = {scenario.name: scenario for scenario in SCENARIOS}


def check(case, target, scenario):
    """Runs `scenario` on `target`, every run of it in turn, and checks what each printed, to its
    last byte, its status and the key after the last, as test case `case`."""
    for feature, why in HOW_NEEDS[scenario.how]:
        runner.require(target, feature, why)
    if scenario.before == NO_KEY:
        runner.require(target, "no-key", "a run without the Keyboard Layout key")
    target.prepare(scenario.before)
    runs = scenario.runs()
    for number, run in enumerate(runs, 1):
        answers = run.answers.encode() if isinstance(run.answers, str) else run.answers
        ran = target.run(answers, scenario.how)
        # Every line ending as the platform writes it, to the last byte.
        said = f"run {number} of {len(runs)}: {ran.said()}"
        differs = printed_as_expected(run.output.replace("\n", target.newline), ran.out.decode("utf-8", "replace"),
                                      {DESCRIPTION: target.description})
        if differs:
            case.fail(f"the output of {said.split(':')[0]} differs from what was expected:\n{differs}\n{said}")
        case.assertEqual(ran.status, run.status, f"exit status of {said}")
        # capsremap writes nothing to stderr; a sanitizer's report would land there.
        case.assertEqual(ran.err, b"", f"stderr of {said}")
    after = target.state()
    case.assertEqual(after.read(VALUE), scenario.after, "Scancode Map after the run")
    if scenario.after != NO_KEY:
        case.assertEqual(after.read(OTHER_VALUE), OTHER_BYTES, "the other value changed")
        expected_entries = sorted([OTHER_VALUE] + ([VALUE] if isinstance(scenario.after, bytes) else []))
        case.assertEqual(after.entries(), expected_entries, "values in the key after the run")


def test_name(scenario):
    """The name of a row's test: test_ and the row's name, each run of other characters as one _."""
    return "test_" + re.sub(r"\W+", "_", scenario.name).strip("_")


def add_tests(case_class, scenarios=SCENARIOS):
    """Gives `case_class` one test a row, which runs the row on the class's context. Two rows with
    one name would hide one of them: that fails here, before any test runs."""
    for scenario in scenarios:
        name = test_name(scenario)
        if hasattr(case_class, name):
            raise ValueError(f"two scenarios are named {name}")
        setattr(case_class, name, lambda self, s=scenario: check(self, self.context, s))
    return case_class
