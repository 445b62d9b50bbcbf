#!/usr/bin/env python3
"""The static analysis of scripts/lint.sh, on trees that hold one finding each.

Runs on: native

- lint.sh fails on a finding of each of its tools, each one that only that tool makes: clang-tidy
  (a name in the wrong case), cppcheck (a null pointer dereferenced after it was checked) and the
  hidden-name check (a parameter named as a namespace of its file, MSVC's C4459); it passes a
  clean tree. Each tree is a small git repository of its own with lint.sh, its configuration and
  a source file or two. A finding in a header, in a test, in GoogleTest sources linted as one or
  in a file git does not know yet fails it as well; a Windows file is left to the Windows lint.
- scripts/hidden_names.py on a table of code: what hides a namespace, an alias or a global, and
  what only looks like it (members, operators, calls, comments and strings).

  lint_test.py --programs BUILD/tests/programs.json
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

from support import runner, source

hidden_names = source.script("hidden_names")
lint_files = source.script("lint_files")

# One finding that only one tool makes, in a file of its own.
FINDINGS = {
    "clang-tidy": ("int BadName() { return 0; }\n", "invalid case style for function 'BadName'"),
    "cppcheck": ("void store(int* target) {\n    if (target == nullptr) {\n        *target = 0;\n    }\n}\n",
                 "nullPointerRedundantCheck"),
    "hidden names": ("namespace status {\nconst int CODE = 0;\n}\nint check(int status) { return status + 1; }\n",
                     "src/finding.cpp:4: status hides the status of line 1 (MSVC C4459)"),
}
# lint.sh and what it reads of the tree.
LINT = ("scripts/lint.sh", "scripts/lint_files.py", "scripts/hidden_names.py", ".clang-tidy", "tests/.clang-tidy")
CLEAN = "int add_one(int value) { return value + 1; }\n"


def lint_tree(folder, files, untracked=(), compiled=(), build=None):
    """A git repository at `folder` with lint.sh and its configuration, a clean src/clean.cpp, the
    `files` ({path: code}) and the compile_commands.json of a build (in `build`, else in the tree)
    that compiles src/clean.cpp and `compiled` with the same flags, the system headers in
    include/ first; git knows every file but those of `untracked`. lint.sh's status and output on
    it."""
    build = build or os.path.join(folder, "build")
    os.makedirs(build, exist_ok=True)
    for name in LINT:
        os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
        shutil.copy2(os.path.join(source.ROOT, name), os.path.join(folder, name))
    for path, code in {"src/clean.cpp": CLEAN, **files}.items():
        os.makedirs(os.path.join(folder, os.path.dirname(path)), exist_ok=True)
        with open(os.path.join(folder, path), "w") as f:
            f.write(code)
    with open(os.path.join(build, "compile_commands.json"), "w") as f:
        json.dump([{"directory": folder, "file": path,
                    "arguments": ["c++", "-std=c++20", "-isystem", "include", "-c", path]}
                   for path in ("src/clean.cpp", *compiled)], f)
    subprocess.run(["git", "-C", folder, "init", "-q"], check=True, capture_output=True)
    subprocess.run(["git", "-C", folder, "add", "--", *sorted(set(files) - set(untracked)), "src/clean.cpp",
                    *LINT], check=True, capture_output=True)
    done = subprocess.run([os.path.join(folder, "scripts", "lint.sh"), "native", build], capture_output=True,
                          text=True, timeout=300)
    return done.returncode, done.stdout + done.stderr


class LintScript(runner.Case):
    def test_a_finding_of_each_tool_fails_the_run_and_a_clean_tree_passes(self):
        for tool, (code, finding) in [*FINDINGS.items(), ("none", (CLEAN, None))]:
            with self.subTest(tool), tempfile.TemporaryDirectory() as folder:
                status, said = lint_tree(folder, {"src/finding.cpp": code})
                if finding is None:
                    self.assertEqual(status, 0, said)
                else:
                    self.assertNotEqual(status, 0, said)
                    self.assertIn(finding, said)

    def test_a_finding_in_a_header_a_test_or_a_file_git_does_not_know_yet_fails_the_run(self):
        # None of them is in the build's compile_commands.json.
        header = "#pragma once\n\ninline int BadName() { return 0; }\n"
        for path, code, untracked, finding in (
                ("src/finding.h", header, False, "invalid case style for function 'BadName'"),
                ("tests/unit/finding.h", header, False, "invalid case style for function 'BadName'"),
                ("src/finding.h", "#pragma once\n" + FINDINGS["hidden names"][0], False,
                 "src/finding.h:5: status hides the status of line 2 (MSVC C4459)"),
                # A header that a source includes is linted as part of it.
                ("src/included.h", header, False, "src/included.h:3:12: error: invalid case style for function 'BadName'"),
                ("tests/unit/included.h", header, False,
                 "tests/unit/included.h:3:12: error: invalid case style for function 'BadName'"),
                ("src/new.cpp", FINDINGS["clang-tidy"][0], True, "invalid case style for function 'BadName'"),
                ("src/new.cpp", FINDINGS["cppcheck"][0], True, "nullPointerRedundantCheck")):
            with self.subTest(path=path, untracked=untracked), tempfile.TemporaryDirectory() as folder:
                user = {os.path.join(os.path.dirname(path), "user.cpp"): '#include "included.h"\n'}
                files = {path: code, **(user if path.endswith("/included.h") else {})}
                status, said = lint_tree(folder, files, untracked=[path] if untracked else [])
                self.assertNotEqual(status, 0, said)
                self.assertIn(finding, said)

    def test_a_finding_in_googletest_sources_linted_as_one_fails_the_run(self):
        # Sources that include GoogleTest and build with the same flags go to clang-tidy as one
        # file; a finding in any of them fails the run, with a build folder outside the tree too.
        # GoogleTest's header is an empty one here: what makes them one is that they include it.
        sources = {"tests/unit/a_test.cpp": "#include <gtest/gtest.h>\nint a_value() { return 1; }\n",
                   "tests/unit/b_test.cpp": "#include <gtest/gtest.h>\n" + FINDINGS["clang-tidy"][0]}
        for outside in (False, True):
            with self.subTest(outside=outside), tempfile.TemporaryDirectory() as folder, \
                    tempfile.TemporaryDirectory() as elsewhere:
                status, said = lint_tree(folder, {"include/gtest/gtest.h": "#pragma once\n", **sources},
                                         compiled=sorted(sources), build=elsewhere if outside else None)
                self.assertNotEqual(status, 0, said)
                self.assertIn(f"tests/unit/b_test.cpp:2:5: error: {FINDINGS['clang-tidy'][1]}", said)

    def test_a_windows_file_is_left_to_the_windows_lint(self):
        # It includes <windows.h>, itself or through a header of the tree: natively it does not parse.
        files = {"src/thing-win32.h": "#pragma once\n#include <windows.h>\n",
                 "src/thing.cpp": '#include "thing-win32.h"\nint BadName() { return 0; }\n'}
        with tempfile.TemporaryDirectory() as folder:
            status, said = lint_tree(folder, files)
        self.assertEqual(status, 0, said)
        self.assertNotIn("thing", said.split("cppcheck")[0])


class LintFiles(runner.Case):
    def test_each_file_is_linted_where_it_is_built_and_a_header_through_its_includer(self):
        # The Windows lint takes the program's portable sources, wherever they are in src/, and
        # Windows' own files; the native lint every file but Windows' own.
        tree = {"src/console/a.cpp": '#include "b.h"\n', "src/console/b.h": "#pragma once\n", "src/keymap/k.cpp": "",
                "src/platform/p-posix.cpp": "", "src/platform/w-win32.cpp": "#include <windows.h>\n",
                "tests/unit/u_test.cpp": "", "tests/win32/h.cpp": '#include "x.h"\n', "tests/win32/x.h": "#include <windows.h>\n",
                "tests/win32/alone.h": "#include <windows.h>\n"}
        files = sorted(tree)
        self.assertEqual(lint_files.for_platform("windows", files, tree.get), [
            "src/console/a.cpp", "src/keymap/k.cpp", "src/platform/w-win32.cpp", "tests/win32/alone.h", "tests/win32/h.cpp"])
        self.assertEqual(lint_files.for_platform("native", files, tree.get), [
            "src/console/a.cpp", "src/keymap/k.cpp", "src/platform/p-posix.cpp", "tests/unit/u_test.cpp"])


class HiddenNames(runner.Case):
    def hits(self, code):
        return [(line, name) for line, name, _ in hidden_names.hidden(code)]

    def test_a_parameter_or_local_named_as_a_namespace_alias_or_global(self):
        code = ("#include <x>\n"
                "namespace status = capsremap::testing::helper_status;\n"                  # 2
                "namespace {\n"
                "constexpr DWORD READING = 7;\n"                                          # 4
                "std::vector<HANDLE> closed;\n"                                           # 5
                "class Driver {\n"
                "    bool finish(DWORD* status, int other) {\n"                           # 7: a member's parameter
                "        return status::OK == other;\n"
                "    }\n"
                "    int status_;\n"
                "};\n"
                "int run(const std::string& closed) {\n"                                  # 12: a reference parameter
                "    DWORD status = 0;\n"                                                 # 13: a local
                "    for (auto READING : list) {}\n"                                      # 14: a range-for variable
                "    auto f = [](std::vector<int> status) { return status.size(); };\n"  # 15: a lambda's parameter
                "    return status;\n"
                "}\n"
                "}  // namespace\n"
                "extern \"C\" int entry(int) {\n"
                "    int READING{1};\n"                                                   # 20: in an extern "C" function
                "    return READING;\n"
                "}\n")
        self.assertEqual(self.hits(code), [(7, "status"), (12, "closed"), (13, "status"), (14, "READING"),
                                           (15, "status"), (20, "READING")])

    def test_what_only_looks_like_it(self):
        code = ("namespace status = helper_status;\n"
                "constexpr DWORD READING = 7;\n"
                "struct Mode {\n"
                "    DWORD READING = 0;\n"                    # a member
                "    enum class Kind { status, other };\n"     # an enumerator
                "};\n"
                "int f(DWORD mode, int* out) {\n"
                "    // DWORD status = 0;\n"                   # a comment
                "    const char* text = \"int status = 0;\";\n"  # a string
                "    if ((mode & READING) == READING) {\n"     # an operator
                "        return status::fail(\"x\");\n"         # the alias itself
                "    }\n"
                "    g(&READING, READING);\n"                  # arguments
                "    out->READING = mode * READING;\n"         # a member access, a product
                "    return READING;\n"
                "}\n"
                "#define status(x) x\n")                      # a macro
        self.assertEqual(self.hits(code), [])

    def test_the_program_prints_each_hit_and_fails(self):
        with tempfile.TemporaryDirectory() as folder:
            clean, hit = os.path.join(folder, "clean.cpp"), os.path.join(folder, "hit.cpp")
            for path, code in ((clean, CLEAN), (hit, FINDINGS["hidden names"][0])):
                with open(path, "w") as f:
                    f.write(code)
            script = os.path.join(source.SCRIPTS, "hidden_names.py")
            for paths, status, said in (([clean], 0, ""), ([clean, hit], 1, f"{hit}:4: status hides the status of "
                                                                             "line 1 (MSVC C4459)\n")):
                done = subprocess.run([sys.executable, script, *paths], capture_output=True, text=True)
                self.assertEqual((done.returncode, done.stdout), (status, said), done.stderr)


if __name__ == "__main__":
    runner.main()
