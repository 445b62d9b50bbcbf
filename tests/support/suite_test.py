#!/usr/bin/env python3
"""The test suite itself: the runner's skips, exit statuses and process state are what CTest and
the test command read.

Runs on: native, sanitize, windows, msvc

It reads the tree and the build's programs file; it runs no program of the build.

- Every test file runs where its one line "Runs on: PRESET, ..." says, and nowhere else: CTest's
  own list of this build's tests runs each *_test.py whose line names this build's place, and the
  build compiles each such *_test.cpp (tests/CMakeLists.txt registers them from that line).
  Each gets what its line "Needs: NEED, ..." asks for, and nothing of it without the line: under
  Wine the Wine prefix's fixture, where the key is shared its lock, and the console label; one that
  runs with the scenario bundle or the release zip's exe runs after what makes them.
- A test that uses what its head does not declare (support.heads) fails when it runs, with the
  line to add: a test file that starts Wine without "Needs: wine", run by itself.
- A test file's runner.main() runs every test class the file defines.
- A test that needs what its context lacks is skipped with the one message form; the whole file
  is skipped (77) when its context cannot be made; a run with a failure, or with no test, fails;
  a test that leaves os.environ, sys.path or a signal handler changed fails.
- The skips each leg expects (support/skips.py): where CAPSREMAP_SKIPS names the leg, a skip that
  tests/expected-skips.txt does not list for it fails its file, case by case, a whole file's
  skip too, on Windows as here; the list names legs and tests that exist, exactly.

  suite_test.py --programs BUILD/tests/programs.json
"""
import ast
import contextlib
import io
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import types
import unittest
from unittest import mock

from support import heads, runner, scenarios, skips

# The tests of what only a release uses: signing, a signed release and its exe, publishing.
RELEASE_MACHINERY = {"signing", "signed_release", "signed_exe", "publish"}
TESTS = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))


def test_files(*suffixes):
    """The test files under tests/ that end with one of `suffixes`, relative to tests/."""
    found = []
    for folder, folders, files in os.walk(TESTS):
        folders[:] = [name for name in folders if name != "__pycache__"]
        found += [os.path.relpath(os.path.join(folder, name), TESTS).replace(os.sep, "/") for name in files
                  if name.endswith(suffixes)]
    return sorted(found)


def tests_of(tree):
    """{class name: its test names} of a parsed test file: the test_ methods of each class, and the
    scenario table's tests where the file gives a class those (support.scenarios.add_tests)."""
    found = {node.name: {item.name for item in node.body
                         if isinstance(item, ast.FunctionDef) and item.name.startswith("test_")}
             for node in tree.body if isinstance(node, ast.ClassDef)}
    for node in ast.walk(tree):
        if isinstance(node, ast.Call) and node.args and isinstance(node.args[0], ast.Name):
            called = node.func.attr if isinstance(node.func, ast.Attribute) else getattr(node.func, "id", None)
            if called == "add_tests":
                found.setdefault(node.args[0].id, set()).update(scenarios.test_name(s) for s in scenarios.SCENARIOS)
    return found


class Suite:
    """What this build has."""

    name = "this build"

    def __init__(self, programs):
        self.programs = programs
        self.features = {}


def ctest_listing(programs):
    """CTest's own list of this build's tests (its --show-only=json-v1 "tests"), from a copy of the
    build's test files: ctest, even listing, writes its Testing/ folder, and the build's
    LastTest.log is what the test command reads the skips from."""
    with tempfile.TemporaryDirectory() as copy:
        for folder, _, files in os.walk(programs.build):
            if "CTestTestfile.cmake" in files:
                os.makedirs(os.path.join(copy, os.path.relpath(folder, programs.build)), exist_ok=True)
                shutil.copy(os.path.join(folder, "CTestTestfile.cmake"),
                            os.path.join(copy, os.path.relpath(folder, programs.build)))
        listed = subprocess.run([programs["ctest"], "--test-dir", copy, "--show-only=json-v1"],
                                capture_output=True, text=True, check=True)
    return json.loads(listed.stdout)["tests"]


def same(path):  # CMake writes C:/..., Python C:\...
    return os.path.normcase(os.path.normpath(path))


def prop(test, name):
    """A property of a test of CTest's listing, as a set (empty when the test has none)."""
    value = next((item["value"] for item in test.get("properties", []) if item["name"] == name), [])
    return set(value) if isinstance(value, list) else {value}


def registration_faults(programs, listing, compiled):
    """Where CTest's `listing` and the build's compiled files `compiled` differ from what the
    test files' heads say: one line a fault, naming the file."""
    tests = {test["name"]: {same(part) for part in test.get("command", [])} for test in listing}
    fixtures = {test["name"]: prop(test, "FIXTURES_REQUIRED") for test in listing}
    locks = {test["name"]: prop(test, "RESOURCE_LOCK") for test in listing}
    labels = {test["name"]: prop(test, "LABELS") for test in listing}
    faults = []
    for path in test_files("_test.py", "_test.cpp"):
        with open(os.path.join(TESTS, path), encoding="utf-8") as f:
            text = f.read()
        says = programs["place"] in heads.runs_on(text)
        full = same(os.path.join(TESTS, path))
        if not path.endswith(".py"):
            if (full in compiled) != says:
                faults.append(f"{path}: its line names {programs['place']}: {says}; compiled here: {full in compiled}")
            continue
        runs = sorted(name for name, parts in tests.items() if full in parts)
        if len(runs) != int(says):
            faults.append(f"{path}: its line names {programs['place']}: {says}; ctest runs it in {runs}")
            continue
        if not says:
            continue
        # What its needs take here, and nothing of it without them.
        needs = heads.needs(text)
        for need, taken, where in (("wine", "wine" in fixtures[runs[0]], programs.target == "wine"),
                                   ("machine-key", "keyboard_layout" in locks[runs[0]], programs.target != "native"),
                                   ("console", "console" in labels[runs[0]], True)):
            if where and taken != (need in needs):
                faults.append(f"{path}: Needs {need}: {need in needs}; ctest gives {runs[0]} it: {taken}")
        # A test run with the bundle's programs or the release zip's exe runs after what makes them.
        for made in ("bundle", "release_zip"):
            folder = programs.fields().get(made)
            if folder and any(part.startswith(same(folder)) for part in tests[runs[0]]) and made not in fixtures[runs[0]]:
                faults.append(f"{path}: {runs[0]} runs with what {made} makes, outside its fixture")
    return faults


class EveryTestRunsWhereItSays(runner.Case):
    def setUp(self):
        self.listing = ctest_listing(self.context.programs)
        with open(os.path.join(self.context.programs.build, "compile_commands.json"), encoding="utf-8") as f:
            self.compiled = {same(entry["file"]) for entry in json.load(f)}

    def test_ctest_runs_and_the_build_compiles_the_files_whose_line_names_this_place(self):
        self.assertEqual(registration_faults(self.context.programs, self.listing, self.compiled), [])

    def test_a_test_registered_twice_or_elsewhere_or_not_compiled_is_found(self):
        programs = self.context.programs

        def names_here(path):
            with open(os.path.join(TESTS, path), encoding="utf-8") as f:
                return programs["place"] in heads.runs_on(f.read())

        # Another file than e2e's, whose fixtures are taken away below.
        python = next(path for path in test_files("_test.py") if names_here(path) and path != "e2e/e2e_test.py")
        elsewhere = next(path for path in test_files("_test.py") if not names_here(path))
        cpp = next(path for path in test_files("_test.cpp") if names_here(path))
        cpp_elsewhere = next(path for path in test_files("_test.cpp") if not names_here(path))
        registered = next(test for test in self.listing if same(os.path.join(TESTS, python)) in map(same, test["command"]))
        twice = dict(registered, name="again")
        stray = dict(registered, name="stray", command=[sys.executable, os.path.join(TESTS, elsewhere)])
        # Under Wine, the scenario tests without their fixtures as well: the Wine prefix's, the
        # bundle's and the release zip's.
        bare = [dict(test, properties=[]) if test["name"] == "e2e" and programs.target == "wine" else test
                for test in self.listing]
        faults = registration_faults(programs, [*bare, twice, stray],
                                     self.compiled - {same(os.path.join(TESTS, cpp))} | {same(os.path.join(TESTS, cpp_elsewhere))})
        place = programs["place"]
        wine = [] if programs.target != "wine" else [
            "e2e/e2e_test.py: Needs wine: True; ctest gives e2e it: False",
            "e2e/e2e_test.py: Needs machine-key: True; ctest gives e2e it: False",
            "e2e/e2e_test.py: e2e runs with what bundle makes, outside its fixture",
            "e2e/e2e_test.py: e2e runs with what release_zip makes, outside its fixture"]
        self.assertEqual(sorted(faults), sorted([
            f"{python}: its line names {place}: True; ctest runs it in {sorted([registered['name'], 'again'])}",
            f"{elsewhere}: its line names {place}: False; ctest runs it in ['stray']",
            f"{cpp}: its line names {place}: True; compiled here: False",
            f"{cpp_elsewhere}: its line names {place}: False; compiled here: True", *wine]))

    def test_the_workflow_preset_leaves_out_the_release_machinery_and_the_all_preset_runs_everything(self):
        # As ctest applies a test preset's label filters (regular expressions) to this build's tests.
        programs = self.context.programs
        with open(os.path.join(programs.source, "CMakePresets.json"), encoding="utf-8") as f:
            presets = json.load(f)
        by_name = {preset["name"]: preset for preset in presets["testPresets"]}
        labels = {test["name"]: prop(test, "LABELS") for test in self.listing}

        def runs(preset):
            include = by_name[preset].get("filter", {}).get("include", {}).get("label")
            exclude = by_name[preset].get("filter", {}).get("exclude", {}).get("label")
            return {name for name, found in labels.items()
                    if (include is None or any(re.search(include, label) for label in found))
                    and not (exclude and any(re.search(exclude, label) for label in found))}

        place = programs["place"]
        for workflow in presets["workflowPresets"]:
            if workflow["name"] == place:
                self.assertEqual([step["name"] for step in workflow["steps"] if step["type"] == "test"], [place])
        # The release machinery's tests, and only they, carry the label.
        carrying = {name for name, found in labels.items() if "release" in found}
        self.assertEqual(carrying, RELEASE_MACHINERY & set(labels), "the tests labelled release")
        # A place with an -all twin leaves the release machinery to it; one without runs every test.
        twin = f"{place}-all" if f"{place}-all" in by_name else place
        release = {name for name, found in labels.items() if "release" in found} if twin != place else set()
        self.assertEqual(runs(place), set(labels) - release, "the workflow preset's tests")
        self.assertEqual(runs(twin), set(labels), "the test command's tests")


# A test file that starts a Windows program under Wine, with the head line NEEDS: run by itself,
# with a prefix that no fixture made.
WINE_PROBE = '''"""A probe that starts Wine.

{head}
"""
from support import runner
from support.windows import Host


class Probe(runner.Case):
    def test_it(self):
        Host({prefix!r}).environment()


if __name__ == "__main__":
    runner.main()
'''


class NeedsAreChecked(runner.Case):
    def run_probe(self, needs):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "probe_test.py")
            with open(path, "w", encoding="utf-8") as f:
                # Its head, written so that this file's own head has one line of each.
                head = "\n".join(["Runs" + " on: windows", *([f"Need{'s'}: {needs}"] if needs else [])])
                f.write(WINE_PROBE.format(head=head, prefix=os.path.join(folder, "prefix")))
            done = subprocess.run([sys.executable, path, "--programs", os.path.join(self.context.programs.build, "tests",
                                                                                    "programs.json")],
                                  capture_output=True, text=True, env=dict(os.environ, PYTHONPATH=TESTS), timeout=60)
        return done.returncode, done.stdout + done.stderr

    def test_a_test_that_starts_wine_without_its_line_fails_naming_the_line(self):
        status, said = self.run_probe("")
        self.assertEqual(status, 1, said)
        self.assertIn("probe_test.py starts a Windows program under Wine: that needs the Wine prefix of the test run, "
                      "which its head does not declare: add the line 'Needs: wine' to its head", said)
        # With the line, it goes on to look for the prefix, which no fixture made here.
        status, said = self.run_probe("wine")
        self.assertEqual(status, 1, said)
        self.assertNotIn("add the line", said)
        self.assertIn("no Wine prefix at", said)


class Context:
    name = "here"

    def __init__(self, features):
        self.features = features


def probes():
    """Test cases for the runner to run: one that needs a tool, one whose class does, one that
    fails, and ones that leave the process changed. Made here, inside a function, so that they
    are not tests of this file."""
    ran = []

    class Probe(runner.Case):
        @runner.needs("tool", why="what the probe uses")
        def test_it(self):
            ran.append(self.context.name)

    @runner.needs("tool", why="what every test of the class uses")
    class ProbeClass(runner.Case):
        def test_it(self):
            pass

    class Failing(runner.Case):
        def test_it(self):
            self.fail("planted")

    class Leaving(runner.Case):
        def test_an_environment_variable(self):
            os.environ["CAPSREMAP_SUITE_PROBE"] = "left"

        def test_the_module_path(self):
            sys.path.append("/capsremap-suite-probe")

        def test_a_signal_handler(self):
            signal.signal(signal.SIGTERM, signal.SIG_IGN)

    return Probe, ProbeClass, Failing, Leaving, ran


class RunnerCase(runner.Case):
    """Runs the runner on cases of its own."""

    def run_cases(self, *cases, context=None, more=(), module=None, leg=None):
        """runner.main on `cases` (or on those `module` defines) with a programs file of its own and
        the arguments `more`, checking its skips for `leg` (none: whatever leg this run checks for);
        its exit status and output."""
        with tempfile.TemporaryDirectory() as folder, mock.patch.dict(os.environ):
            os.environ.pop(skips.LEG_VARIABLE, None)
            if leg:
                os.environ[skips.LEG_VARIABLE] = leg
            path = os.path.join(folder, "programs.json")
            with open(path, "w") as f:
                json.dump({"target": "native", "capsremap": "capsremap", "source": folder, "build": folder,
                           "version": "0"}, f)
            out, err = io.StringIO(), io.StringIO()
            with self.assertRaises(SystemExit) as ended, contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
                runner.main(*cases, context=context, argv=["--programs", path, *more], module=module)
        return ended.exception.code, out.getvalue() + err.getvalue()


class Skips(RunnerCase):

    def test_a_lacked_need_skips_with_the_one_form(self):
        probe, probe_class, _, _, ran = probes()
        for case in (probe, probe_class):
            with self.subTest(case.__name__):
                status, said = self.run_cases(case, context=lambda _: Context({"tool": "none is installed"}))
                self.assertEqual(status, 0, said)
                self.assertIn("skipped 'needs tool (what ", said)
                self.assertIn("); here lacks it: none is installed'", said)
        self.assertEqual(ran, [])
        for case in (probe, probe_class):
            status, said = self.run_cases(case, context=lambda _: Context({"tool": True}))
            self.assertEqual(status, 0, said)
            self.assertIn(" ... ok\n", said)
        self.assertEqual(ran, ["here"])

    def test_a_context_that_cannot_be_made_skips_the_file(self):
        def cannot(_):
            raise unittest.SkipTest(runner.skip_message("a machine", "to run on", "here", "there is none"))
        status, said = self.run_cases(probes()[0], context=cannot)
        self.assertEqual((status, said), (runner.SKIPPED, "skipped: file suite_test.py: needs a machine (to run on); "
                                                          "here lacks it: there is none\n"))

    def test_capsremap_points_the_run_at_another_exe(self):
        # The way the workflows run the scenarios against the Debian job's exe and a release's.
        seen = []

        class Seeing(Context):
            def __init__(self, programs):
                super().__init__({"tool": True})
                seen.append(programs.capsremap)

        with tempfile.TemporaryDirectory() as folder:
            exe = os.path.join(folder, "released.exe")
            with open(exe, "wb"):
                pass
            status, said = self.run_cases(probes()[0], context=Seeing, more=["--capsremap", exe])
            self.assertEqual((status, seen), (0, [exe]), said)
            self.assertIn(f"capsremap under test: {exe}\n", said)
            status, _ = self.run_cases(probes()[0], context=Seeing, more=["--capsremap", os.path.join(folder, "gone.exe")])
            self.assertEqual(status, f"--capsremap {os.path.join(folder, 'gone.exe')}: no such file")
            self.assertEqual(len(seen), 1, "a run went on without its exe")
        status, _ = self.run_cases(probes()[0], context=Seeing)
        self.assertEqual((status, seen[-1]), (0, "capsremap"), "without --capsremap, the build's own")

    def test_a_failure_or_no_test_fails_the_run(self):
        self.assertEqual(self.run_cases(probes()[2])[0], 1)
        self.assertEqual(self.run_cases(type("Empty", (runner.Case,), {}))[0], 1)

    def test_a_file_runs_the_tests_of_every_case_it_defines(self):
        # A class that others build on runs its tests through them; classes the file only imports
        # are another file's.
        file = types.ModuleType("a_test")
        ran = []

        class Base(runner.Case):
            def note(self):
                ran.append(f"{type(self).__name__}.{self._testMethodName}")

        class First(Base):
            def test_one(self):
                self.note()

        class Second(runner.Case):
            def test_two(self):
                ran.append("Second.test_two")

        for case in (Base, First, Second):
            case.__module__ = file.__name__
            setattr(file, case.__name__, case)
        file.Imported = Skips  # defined in another module
        status, said = self.run_cases(module=file)
        self.assertEqual((status, ran), (0, ["First.test_one", "Second.test_two"]), said)

    def test_a_test_that_leaves_the_process_changed_fails(self):
        leaving = probes()[3]
        saved = (dict(os.environ), list(sys.path), signal.getsignal(signal.SIGTERM))
        try:
            status, said = self.run_cases(leaving)
        finally:
            os.environ.clear()
            os.environ.update(saved[0])
            sys.path[:] = saved[1]
            signal.signal(signal.SIGTERM, saved[2])
        self.assertEqual(status, 1, said)
        for test, change in (("test_an_environment_variable", "os.environ: CAPSREMAP_SUITE_PROBE '(none)' -> 'left'"),
                             ("test_the_module_path", "'/capsremap-suite-probe'"),
                             ("test_a_signal_handler", "signal handlers: SIGTERM")):
            # In the failure of that test, not of another.
            block = rf"FAIL: {test} \(.*?\)\n-+\n(?:(?!\n=+\n).)*?"
            self.assertRegex(said, re.compile(block + rf"the test left the process changed: [^\n]*{re.escape(change)}",
                                              re.S))

    def test_a_context_that_leaves_the_process_changed_fails_the_file(self):
        class Lingering(Context):
            def close(self):
                os.environ["CAPSREMAP_SUITE_PROBE"] = "lingers"

        probe = probes()[0]
        try:
            status, said = self.run_cases(probe, context=lambda _: Lingering({"tool": True}))
        finally:
            os.environ.pop("CAPSREMAP_SUITE_PROBE", None)
        self.assertEqual(status, 1, said)
        self.assertIn("the context left the process changed: os.environ: CAPSREMAP_SUITE_PROBE '(none)' -> 'lingers'",
                      said)


class SkipsEachLegExpects(RunnerCase):
    """What the runner does with the skips of a run where CAPSREMAP_SKIPS names the leg: the same on
    Windows, where os has no geteuid, as here."""

    def run_leg(self, leg, listed, *cases, context=None, module=None):
        """The runner on `cases` with the list `listed`, checking for `leg`, without os.geteuid."""
        with tempfile.TemporaryDirectory() as folder, \
                mock.patch.object(skips, "LISTED", os.path.join(folder, "expected-skips.txt")), \
                mock.patch.dict(os.__dict__):
            with open(skips.LISTED, "w", encoding="utf-8") as f:
                f.write(listed)
            os.__dict__.pop("geteuid", None)  # as on Windows
            return self.run_cases(*cases, context=context, module=module, leg=leg)

    def test_a_skip_that_the_leg_does_not_list_fails_the_file_and_names_the_case(self):
        probe, *_ = probes()
        lacking = lambda _: Context({"tool": "none is installed"})  # noqa: E731
        listed = "# why\nwindows-runner Probe.test_it\nmsvc Other.test_it\n"
        for leg, status in (("windows-runner", 0), ("msvc", 1), (None, 0)):
            with self.subTest(leg=leg):
                got, said = self.run_leg(leg, listed, probe, context=lacking)
                self.assertEqual(got, status, said)
                # Every skip is shown, listed or not.
                self.assertIn("skipped: Probe.test_it: needs tool (what the probe uses); here lacks it: none is installed",
                              said)
                self.assertEqual("must run them" in said, bool(status), said)
        got, said = self.run_leg("msvc", listed, probe, context=lacking)
        self.assertIn(f"skipped, though msvc must run them ({os.path.basename(skips.LISTED)} does not list them): "
                      "Probe.test_it (needs tool", said)
        with self.assertRaises(SystemExit) as ended, mock.patch.dict(os.environ, {skips.LEG_VARIABLE: "windows-arm"}):
            runner.unlisted_skips([])
        self.assertIn("no such leg", str(ended.exception))

    def test_a_file_whose_context_cannot_be_made_fails_where_its_leg_does_not_list_it(self):
        def cannot(_):
            raise unittest.SkipTest("needs a machine (to run on); here lacks it: there is none")
        module = types.ModuleType("a_test")
        module.__file__ = os.path.join(TESTS, "e2e", "a_test.py")
        module.Probe = probes()[0]
        module.Probe.__module__ = module.__name__
        for listed, status in (("msvc file a_test.py\n", runner.SKIPPED), ("msvc file b_test.py\n", 1)):
            with self.subTest(listed=listed):
                got, said = self.run_leg("msvc", listed, context=cannot, module=module)
                self.assertEqual(got, status, said)
                self.assertIn("skipped: file a_test.py: needs a machine", said)

    def test_every_listed_skip_names_a_leg_and_a_test_of_the_tree_exactly(self):
        with open(skips.LISTED, encoding="utf-8") as f:
            listed = skips.listed(f.read())
        tests = {}
        for path in test_files("_test.py"):
            with open(os.path.join(TESTS, path), encoding="utf-8") as f:
                for cls, names in tests_of(ast.parse(f.read())).items():
                    tests.setdefault(cls, set()).update(names)
        files = {os.path.basename(path) for path in test_files("_test.py")}
        for leg, case in listed:
            with self.subTest(leg=leg, case=case):
                if case.startswith("file "):
                    self.assertIn(case[len("file "):], files, f"no test file {case} in tests/")
                    continue
                cls, test = case.split(".")
                self.assertIn(test, tests.get(cls, set()), f"no test {case} in tests/")
        self.assertEqual(len(listed), len(set(listed)), "a skip listed twice")


class ScenarioNames(runner.Case):
    def test_each_row_s_test_is_named_for_the_row_alone(self):
        # A row inserted anywhere changes no other test's name.
        names = [scenarios.test_name(scenario) for scenario in scenarios.SCENARIOS]
        self.assertEqual(len(names), len(set(names)), "two rows give one test name")
        reordered = [scenarios.test_name(scenario) for scenario in reversed(scenarios.SCENARIOS)]
        self.assertEqual(sorted(names), sorted(reordered))
        self.assertEqual(scenarios.test_name(scenarios.Scenario("a planted shell32.dll is never loaded", "", None, "", None)),
                         "test_a_planted_shell32_dll_is_never_loaded")

    def test_two_rows_with_one_name_fail_before_any_test_runs(self):
        row = scenarios.SCENARIOS[0]

        class Twice(runner.Case):
            pass

        with self.assertRaisesRegex(ValueError, "two scenarios are named test_enable_creates_the_value"):
            scenarios.add_tests(Twice, [row, scenarios.Scenario(row.name + "!", "", None, "", None)])


if __name__ == "__main__":
    runner.main(context=Suite)
