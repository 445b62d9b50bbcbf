"""What a test file's head says, one line each (in a Python test's docstring, or a // comment of a
C++ one):

  Runs on: PRESET, ...   where it runs: tests/CMakeLists.txt registers the file in those presets'
                         builds alone
  Needs: NEED, ...       what it uses beyond its build (NEEDS below), where it runs; none without
                         the line

tests/CMakeLists.txt gives a test what each of its needs takes (a fixture, a lock, a label), and the
support code checks, when a test uses one, that its file declared it (require()): a test that starts
Wine, drives a console or changes the shared Keyboard Layout key without the line fails, alone or
in the whole run, with the line to add."""
import functools
import os
import re
import sys

# Each need, and what CMake gives a test that declares it.
NEEDS = {
    # The Wine prefix of the test run: the wine fixture (wine_prefix_start makes it, wine_prefix_stop
    # ends it). Only the windows preset runs Wine; elsewhere the line takes nothing.
    "wine": "the Wine prefix of the test run",
    # The machine's Keyboard Layout key (the Wine prefix's, or Windows' own), which the tests that
    # change it share: the keyboard_layout lock, one such test at a time.
    "machine-key": "the Keyboard Layout key that the tests share",
    # A console that the test drives as a person would (a pseudo console, or Wine's in tmux): the
    # label console, which scripts/console_stress.sh runs beside CPU hogs.
    "console": "a console that it drives",
}
TESTS = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))


def line(text, name):
    """The values of the head line `name` ("Runs on", "Needs") of a test file's text: None when
    there is no such line; a ValueError when there are two."""
    found = re.findall(rf"^(?://)? *{name}: (.*)$", text, re.M)
    if len(found) > 1:
        raise ValueError(f"{len(found)} lines '{name}: ...'; one at most is wanted")
    return [value.strip() for value in found[0].split(",")] if found else None


def runs_on(text):
    """The places a test file's text says it runs in: its one line "Runs on: PRESET, ..."."""
    places = line(text, "Runs on")
    if places is None:
        raise ValueError("no line 'Runs on: PRESET, ...'; one is wanted")
    return set(places)


def needs(text):
    """What a test file's text says it needs: its line "Needs: NEED, ...", if any."""
    found = set(line(text, "Needs") or ())
    unknown = found - set(NEEDS)
    if unknown:
        raise ValueError(f"'Needs: {', '.join(sorted(unknown))}': the needs are {', '.join(NEEDS)}")
    return found


@functools.lru_cache(maxsize=None)
def _declared_in(path):
    with open(path, encoding="utf-8") as f:
        return frozenset(needs(f.read()))


def running_file():
    """The test file this process runs (its __main__), or None."""
    return getattr(sys.modules.get("__main__"), "__file__", None)


def declared():
    """The needs that the head of the running test file declares."""
    path = running_file()
    return _declared_in(os.path.abspath(path)) if path else frozenset()


def require(need, what):
    """Fails unless the running test file declares `need`: `what` says what the test was about to
    do with it."""
    have = declared()
    if need in have:
        return
    path = running_file()
    shown = "tests/" + os.path.relpath(os.path.abspath(path), TESTS).replace(os.sep, "/") if path else "this test"
    line_to_add = (f"add {need} to its line 'Needs: {', '.join(sorted(have))}'" if have else
                   f"add the line 'Needs: {need}' to its head")
    raise AssertionError(f"{shown} {what}: that needs {NEEDS[need]}, which its head does not declare: {line_to_add} "
                         "(tests/support/heads.py)")
