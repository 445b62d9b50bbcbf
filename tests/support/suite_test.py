#!/usr/bin/env python3
"""The test suite itself: every test in the tree runs in some CTest test, each says where, and
the runner's skips, exit statuses and process state are what CTest and the test command read.

Runs on: native, sanitize, windows, msvc

It reads the tree and the build's programs file; it runs no program of the build.

- Every *_test.py under tests/ is run by a python_test() of tests/CMakeLists.txt, and every test
  class of each file (a class with test_ methods, or one the file adds them to) is among the cases
  its runner.main() runs; every *_test.cpp is compiled into a test program.
- Every test file's head has one line "Runs on: PRESET, ...", and the preset this runs in
  registers exactly the files whose line names it.
- A test that needs what its context lacks is skipped with the one message form; the whole file
  is skipped (77) when its context cannot be made; a run with a failure, or with no test, fails;
  a test that leaves os.environ, sys.path or a signal handler changed fails.
- The test command's check of skips (support/skips.py): a skip it does not list fails a run as
  root, case by case; tests/skipped-here.txt names tests that exist, exactly.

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
import unittest

from support import runner, scenarios, skips

TESTS = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
PRESETS = ("native", "sanitize", "windows", "msvc")
RUNS_ON = re.compile(r"^(?://)? *Runs on: (.*)$", re.M)


def test_files(*suffixes):
    """The test files under tests/ that end with one of `suffixes`, relative to tests/."""
    found = []
    for folder, folders, files in os.walk(TESTS):
        folders[:] = [name for name in folders if name not in ("node_modules", "__pycache__")]
        found += [os.path.relpath(os.path.join(folder, name), TESTS).replace(os.sep, "/") for name in files
                  if name.endswith(suffixes)]
    return sorted(found)


def cmake_text():
    texts = []
    for folder, _, files in os.walk(TESTS):
        if "CMakeLists.txt" in files:
            with open(os.path.join(folder, "CMakeLists.txt"), encoding="utf-8") as f:
                texts.append((os.path.relpath(folder, TESTS), f.read()))
    return texts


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
            elif called == "setattr":
                found.setdefault(node.args[0].id, set()).add("(added)")
    return found


def unrun_classes(path):
    """The test classes of a Python test file that its runner.main() call does not name."""
    with open(path, encoding="utf-8") as f:
        tree = ast.parse(f.read())
    classes = {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)}
    bases = {base.id for node in classes.values() for base in node.bases if isinstance(base, ast.Name)}
    with_tests = {name for name, tests in tests_of(tree).items() if tests and name in classes}
    run = set()
    for node in ast.walk(tree):
        if isinstance(node, ast.Call) and isinstance(node.func, ast.Attribute) and node.func.attr == "main":
            run |= {arg.id for arg in node.args if isinstance(arg, ast.Name)}
    # A class that others build on runs its tests through them.
    return sorted(with_tests - run - bases)


def runs_on(text):
    """The presets that a test file's text says it runs in: its one "Runs on:" line."""
    lines = RUNS_ON.findall(text)
    if len(lines) != 1:
        raise ValueError(f"{len(lines)} lines 'Runs on: PRESET, ...'; one is wanted")
    presets = [name.strip() for name in lines[0].split(",")]
    unknown = [name for name in presets if name not in PRESETS]
    if unknown or len(set(presets)) != len(presets):
        raise ValueError(f"'Runs on: {lines[0]}' names {unknown or 'a preset twice'}; the presets are "
                         f"{', '.join(PRESETS)}")
    return set(presets)


def misplaced(texts, preset, registered):
    """'FILE: why' for each test file ({path under tests/: text}) whose "Runs on:" line and the
    preset's registrations ({"tests/PATH": ctest}) disagree."""
    found = []
    for path, text in sorted(texts.items()):
        try:
            says = preset in runs_on(text)
        except ValueError as error:
            found.append(f"{path}: {error}")
            continue
        ctest = registered.get(f"tests/{path}")
        if says and not ctest:
            found.append(f"{path}: says it runs in {preset}, which registers no ctest that runs it")
        elif ctest and not says:
            found.append(f"{path}: {preset} runs it in the ctest {ctest}, which its 'Runs on:' line leaves out")
    found += [f"{path}: registered, but there is no such test file" for path in sorted(registered)
              if path.removeprefix("tests/") not in texts]
    return found


def read_tests(paths):
    texts = {}
    for path in paths:
        with open(os.path.join(TESTS, path), encoding="utf-8") as f:
            texts[path] = f.read()
    return texts


class Suite:
    """What this build registered, and what it has: a preset's name."""

    name = "this build"

    def __init__(self, programs):
        self.programs = programs
        self.features = {
            "preset": True if programs.preset else "it was configured without a preset",
            "root": True if hasattr(os, "geteuid") else "Windows has no root, whom the test command's check of skips asks for",
        }


class EveryTestRuns(runner.Case):
    def test_every_python_test_file_is_a_ctest_and_runs_all_its_classes(self):
        registered = {os.path.normpath(os.path.join(folder, path)).replace(os.sep, "/") for folder, text in cmake_text()
                      for path in re.findall(r"python_test\(\s*\S+\s+(\S+_test\.py)\b", text)}
        for path in test_files("_test.py"):
            with self.subTest(path):
                self.assertIn(path, registered, "no python_test() in tests/CMakeLists.txt runs it")
                self.assertEqual(unrun_classes(os.path.join(TESTS, path)), [], "classes its runner.main() leaves out")

    def test_every_cpp_test_is_compiled_into_a_test_program(self):
        compiled = {os.path.normpath(os.path.join(folder, path.replace("${CAPSREMAP_PLATFORM}", platform))).replace(
                        os.sep, "/") for folder, text in cmake_text() for path in re.findall(r"(\S+_test\.cpp)", text)
                    for platform in ("posix", "win32")}
        for path in test_files("_test.cpp"):
            with self.subTest(path):
                self.assertIn(path, compiled)

    def test_a_class_left_out_of_main_is_found(self):
        with tempfile.NamedTemporaryFile("w", suffix="_test.py", delete=False) as f:
            f.write("class Base(runner.Case):\n    pass\n\n"
                    "class Run(Base):\n    def test_a(self):\n        pass\n\n"
                    "class Forgotten(runner.Case):\n    def test_b(self):\n        pass\n\n"
                    "class Filled(runner.Case):\n    pass\n\nsetattr(Filled, 'test_c', lambda self: None)\n\n"
                    "class Scenarios(runner.Case):\n    pass\n\nscenarios.add_tests(Scenarios)\n\n"
                    "if __name__ == '__main__':\n    runner.main(Run)\n")
        try:
            self.assertEqual(unrun_classes(f.name), ["Filled", "Forgotten", "Scenarios"])
        finally:
            os.remove(f.name)


class EveryTestSaysWhereItRuns(runner.Case):
    @runner.needs("preset", why="the preset whose registrations the heads are checked against")
    def test_this_preset_registers_the_files_whose_head_names_it(self):
        texts = read_tests(test_files("_test.py", "_test.cpp"))
        self.assertEqual(misplaced(texts, self.context.programs.preset, self.context.programs.registered), [],
                         "the 'Runs on:' line at a test file's head names the presets whose ctests run it")

    def test_a_head_that_disagrees_or_is_not_one_line_of_presets_is_found(self):
        texts = {"e2e/a_test.py": '"""A.\n\nRuns on: native, windows\n"""\n',
                 "unit/b_test.cpp": "// B.\n// Runs on: windows, msvc\n",
                 "unit/c_test.cpp": "// C.\n// Runs on: native\n",
                 "d_test.py": '"""D.\n\nRuns on: native and Wine\n"""\n',
                 "e_test.py": '"""E.\n\nRuns on: native\nRuns on: windows\n"""\n',
                 "f_test.py": '"""No line at all.\n"""\n'}
        registered = {"tests/unit/b_test.cpp": "unit", "tests/unit/c_test.cpp": "unit", "tests/gone_test.py": "gone"}
        self.assertEqual(misplaced(texts, "native", registered), [
            "d_test.py: 'Runs on: native and Wine' names ['native and Wine']; the presets are native, sanitize, windows, "
            "msvc",
            "e2e/a_test.py: says it runs in native, which registers no ctest that runs it",
            "e_test.py: 2 lines 'Runs on: PRESET, ...'; one is wanted",
            "f_test.py: 0 lines 'Runs on: PRESET, ...'; one is wanted",
            "unit/b_test.cpp: native runs it in the ctest unit, which its 'Runs on:' line leaves out",
            "tests/gone_test.py: registered, but there is no such test file"])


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


class Skips(runner.Case):
    def run_cases(self, *cases, context=None, more=()):
        """runner.main on `cases` with a programs file of its own and the arguments `more`; its
        exit status and output."""
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "programs.json")
            with open(path, "w") as f:
                json.dump({"target": "native", "capsremap": "capsremap", "source": folder, "build": folder,
                           "version": "0"}, f)
            out, err = io.StringIO(), io.StringIO()
            with self.assertRaises(SystemExit) as ended, contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
                runner.main(*cases, context=context, argv=["--programs", path, *more])
        return ended.exception.code, out.getvalue() + err.getvalue()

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
        self.assertEqual((status, said), (runner.SKIPPED, "skipped: needs a machine (to run on); here lacks it: "
                                                          "there is none\n"))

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
        self.assertEqual(self.run_cases()[0], 1)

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


class SkipsTheTestCommandAllows(runner.Case):
    LOG = ("3: test_a (__main__.EndToEnd.test_a) ... ok\n"
           "3: test_b (__main__.EndToEnd.test_b) ... skipped 'needs x (y); native lacks it: z'\n"
           "3: test_c (__main__.EndToEnd.test_c) ... skipped 'needs x (y); native lacks it: z'\n"
           "7: test_c (__main__.DocTranscripts.test_c) ... skipped \"needs root (it's so); native lacks it: r\"\n")

    def test_a_skip_not_listed_for_its_preset_is_unexpected_case_by_case(self):
        listed = "# why\nnative EndToEnd.test_b\nwindows DocTranscripts.test_c\nwindows EndToEnd.test_c\n"
        self.assertEqual(skips.skipped(self.LOG), [("EndToEnd.test_b", "'needs x (y); native lacks it: z'"),
                                                   ("EndToEnd.test_c", "'needs x (y); native lacks it: z'"),
                                                   ("DocTranscripts.test_c", "\"needs root (it's so); native lacks it: r\"")])
        # test_b of EndToEnd is listed, and test_c of the same class is not.
        self.assertEqual(skips.unexpected("native", self.LOG, listed), ["EndToEnd.test_c", "DocTranscripts.test_c"])
        self.assertEqual(skips.unexpected("windows", self.LOG, listed), ["EndToEnd.test_b"])

    @runner.needs("root", why="the test command's check of skips runs as root and as another user")
    def test_the_test_command_s_check_fails_an_unlisted_skip_as_root_alone(self):
        # As scripts/test.sh runs it: the preset and its CTest log; as root (how CI runs it) the
        # unlisted skip fails, as another user it is only printed.
        with tempfile.TemporaryDirectory() as folder:
            log = os.path.join(folder, "LastTest.log")
            with open(log, "w") as f:
                f.write(self.LOG)
            # The other user reads only what it may: a copy in this folder, not the clone, which
            # may sit in a home folder only its owner can enter.
            os.chmod(folder, 0o755)
            arguments = [shutil.copy(skips.__file__, folder), "native", log, os.path.join(folder, "none listed")]
            with open(arguments[-1], "w"):
                pass
            users = [(os.geteuid() == 0, [sys.executable])]
            if os.geteuid() == 0:
                # Debian's own Python, which any user may run.
                users.append((False, ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                      "/usr/bin/python3"]))
            # Every skip listed: no failure as root either.
            listed = os.path.join(folder, "listed")
            with open(listed, "w") as f:
                f.write("native EndToEnd.test_b\nnative EndToEnd.test_c\nnative DocTranscripts.test_c\n")
            done = subprocess.run([sys.executable, *arguments[:-1], listed], capture_output=True, text=True)
            self.assertEqual((done.returncode, done.stderr), (0, ""), done.stdout)
            for as_root, python in users:
                with self.subTest(as_root=as_root):
                    done = subprocess.run(python + arguments, capture_output=True, text=True)
                    self.assertEqual(done.returncode, 1 if as_root else 0, done.stdout + done.stderr)
                    self.assertIn("skipped in native: EndToEnd.test_b: 'needs x (y); native lacks it: z'\n", done.stdout)
                    unlisted = "EndToEnd.test_b, EndToEnd.test_c, DocTranscripts.test_c"
                    self.assertEqual(unlisted in done.stderr, as_root, done.stderr)

    def test_every_listed_skip_names_a_test_of_the_tree_exactly(self):
        with open(skips.LISTED, encoding="utf-8") as f:
            listed = [line.split() for line in f if line.strip() and not line.startswith("#")]
        tests = {}
        for path in test_files("_test.py"):
            with open(os.path.join(TESTS, path), encoding="utf-8") as f:
                for cls, names in tests_of(ast.parse(f.read())).items():
                    tests.setdefault(cls, set()).update(names)
        for preset, case in listed:
            with self.subTest(case):
                self.assertIn(preset, ("native", "windows", "sanitize", "fuzz"))
                cls, test = case.split(".")
                self.assertIn(test, tests.get(cls, set()), f"no test {case} in tests/")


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
    runner.main(EveryTestRuns, EveryTestSaysWhereItRuns, Skips, SkipsTheTestCommandAllows, ScenarioNames, context=Suite)
