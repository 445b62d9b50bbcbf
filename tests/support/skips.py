"""The skips each place that runs the tests expects, from tests/expected-skips.txt: a line
"LEG CASE", where LEG names the place (a preset's name on Debian; msvc, the msvc job on a Windows
runner; windows-runner, the scenario legs on one) and CASE a test ("Class.test_name") or a whole
file ("file e2e_test.py", a file whose context cannot be made there). Where CAPSREMAP_SKIPS names
a leg, the runner (support.runner) prints every skip and fails a file on a skip its leg does not
list: a test that should have run there did not."""
import os

LISTED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "expected-skips.txt")
LEG_VARIABLE = "CAPSREMAP_SKIPS"
LEGS = ("native", "sanitize", "windows", "msvc", "windows-runner")


def listed(text):
    """(leg, case) for each line of the list's `text`, comments and empty lines left out."""
    found = []
    for line in text.splitlines():
        if line.strip() and not line.startswith("#"):
            leg, _, case = line.partition(" ")
            if leg not in LEGS:
                raise ValueError(f"{LISTED}: {line!r} names no leg ({', '.join(LEGS)})")
            found.append((leg, case))
    return found


def expected(leg):
    """The cases the list lets `leg` skip."""
    with open(LISTED, encoding="utf-8") as f:
        return {case for named, case in listed(f.read()) if named == leg}


def leg():
    """The leg this run checks its skips for (CAPSREMAP_SKIPS), or None: skips are then only shown."""
    return os.environ.get(LEG_VARIABLE) or None


def whole_file(path):
    """How the list names a file skipped whole."""
    return f"file {os.path.basename(path)}"
