#!/usr/bin/env python3
"""The README's two commands as a user runs them, on a copy of the scripts with stand-ins for what
they call: scripts/install-deps.sh, and cmake and ctest first on PATH, each writing down how it
was called (and, for ctest, the leg whose skips the run checks).

Runs on: native

- scripts/test.sh installs what the tests need, then configures every preset with warnings as
  errors, builds it and runs every one of its tests (the -all presets, where the workflow presets
  leave out the release machinery); as root the tests check their skips against the preset's list,
  as another user they only show them. A failing step fails the command, and nothing after it runs.
- scripts/run.sh installs what the build needs, builds capsremap and starts it: its standard output
  is the program's alone, and the program reads what the user types.

  commands_test.py --programs BUILD/tests/programs.json
"""
import os
import shutil
import stat
import subprocess
import tempfile

from support import runner, source

# Writes its name and arguments, and for ctest the leg its tests check skips for, as one line.
STAND_IN = """#!/bin/sh
printf '%s' "{name}" >>"$CALLS"
for argument in "$@"; do printf ' %s' "$argument" >>"$CALLS"; done
{more}printf '\\n' >>"$CALLS"
echo "{name} talks on stdout"
"""
# The stand-ins' own behaviour: a ctest that fails where FAIL names its preset; a cmake that makes
# the program a build would make.
CTEST = """[ -z "$CAPSREMAP_SKIPS" ] || printf ' (skips checked for %s)' "$CAPSREMAP_SKIPS" >>"$CALLS"
"""
CTEST_END = """[ "$2" != "$FAIL" ] || exit 1
"""
CMAKE_END = """if [ "$1 $5" = "--build capsremap" ]; then
    mkdir -p build/native
    printf '#!/bin/sh\\nread answer\\necho "the program read $answer"\\n' >build/native/capsremap
    chmod +x build/native/capsremap
fi
"""


class Commands(runner.Case):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="capsremap-commands-")
        self.addCleanup(shutil.rmtree, self.folder)
        os.chmod(self.folder, 0o777)  # another user's run writes its calls here
        self.tree = os.path.join(self.folder, "tree")
        os.makedirs(os.path.join(self.tree, "scripts"))
        for script in ("test.sh", "run.sh"):
            shutil.copy(os.path.join(source.SCRIPTS, script), os.path.join(self.tree, "scripts"))
        self.bin = os.path.join(self.folder, "bin")
        os.makedirs(self.bin)
        self.stand_in(os.path.join(self.tree, "scripts", "install-deps.sh"), "install-deps.sh")
        self.stand_in(os.path.join(self.bin, "cmake"), "cmake", end=CMAKE_END)
        self.stand_in(os.path.join(self.bin, "ctest"), "ctest", more=CTEST, end=CTEST_END)
        os.chmod(self.tree, 0o777)

    def stand_in(self, path, name, more="", end=""):
        with open(path, "w") as f:
            f.write(STAND_IN.format(name=name, more=more) + end)
        os.chmod(path, stat.S_IRWXU | stat.S_IRGRP | stat.S_IXGRP | stat.S_IROTH | stat.S_IXOTH)

    def run_command(self, script, user=(), fail="", stdin=""):
        """Runs the copy's scripts/SCRIPT as `user` (a setpriv prefix, or as this user); its status,
        standard output and the calls the stand-ins wrote down."""
        calls = os.path.join(self.folder, f"calls-{len(os.listdir(self.folder))}")
        env = {"PATH": self.bin + os.pathsep + os.environ["PATH"], "CALLS": calls, "FAIL": fail, "HOME": self.folder}
        done = subprocess.run([*user, "bash", os.path.join(self.tree, "scripts", script)], input=stdin, env=env,
                              capture_output=True, text=True, cwd=self.folder, timeout=60)
        with open(calls) as f:
            return done.returncode, done.stdout, f.read().splitlines()

    def expected_test_calls(self, skips, presets=("native", "windows", "sanitize", "fuzz")):
        calls = ["install-deps.sh test"]
        for preset in presets:
            tests = f"{preset}-all" if preset in ("native", "windows") else preset
            calls += [f"cmake --preset {preset} -DCAPSREMAP_WERROR=ON", f"cmake --build --preset {preset}",
                      f"ctest --preset {tests}" + (f" (skips checked for {preset})" if skips else "")]
        return calls

    def test_the_test_command_builds_every_preset_with_warnings_as_errors_and_runs_every_test(self):
        users = [((), os.geteuid() == 0)]
        if os.geteuid() == 0:
            users.append((("setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"), False))
        for user, as_root in users:
            with self.subTest(as_root=as_root):
                status, out, calls = self.run_command("test.sh", user)
                self.assertEqual(status, 0, out)
                self.assertEqual(calls, self.expected_test_calls(skips=as_root))
                self.assertIn("== the test command: ", out)

    def test_a_failing_preset_fails_the_test_command_and_nothing_after_it_runs(self):
        status, out, calls = self.run_command("test.sh", fail="windows-all")
        self.assertNotEqual(status, 0, out)
        self.assertEqual(calls, self.expected_test_calls(os.geteuid() == 0, presets=("native", "windows")))

    def test_run_starts_the_program_and_its_output_is_the_program_s_alone(self):
        status, out, calls = self.run_command("run.sh", stdin="2\n")
        self.assertEqual((status, out), (0, "the program read 2\n"))
        self.assertEqual(calls, ["install-deps.sh build", "cmake --preset native",
                                 "cmake --build --preset native --target capsremap"])


if __name__ == "__main__":
    runner.main()
