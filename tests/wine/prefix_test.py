#!/usr/bin/env python3
"""The test run's Wine prefix as a developer reaches it by hand (CONTRIBUTING's one-test lines):
tests/wine/run.sh takes the prefix by a path relative to the current folder, as it is typed, and
runs a program of the build in it; given a folder that is not the fixture's prefix, it runs
nothing.

Runs on: windows
Needs: wine

  prefix_test.py --programs BUILD/tests/programs.json
"""
import os
import tempfile

from support import processes, runner


class RunInThePrefix(runner.Case):
    def test_a_relative_prefix_path_runs_the_program_in_the_prefix(self):
        programs = self.context
        build = programs.build
        run_sh = os.path.join(programs.source, "tests", "wine", "run.sh")
        catalogue = os.path.relpath(programs["show_catalogue"], build)
        direct = processes.run([run_sh, programs.prefix, programs["show_catalogue"]])
        relative = processes.run([run_sh, os.path.relpath(programs.prefix, build), catalogue], cwd=build)
        self.assertEqual(direct.status, 0, direct.said())
        self.assertEqual((relative.status, relative.out), (0, direct.out), relative.said())

    def test_outside_the_fixture_s_prefix_nothing_runs(self):
        # A folder that is no prefix of the fixture: Wine would make one there, without wineboot's
        # set-up, and leave its server running.
        programs = self.context
        run_sh = os.path.join(programs.source, "tests", "wine", "run.sh")
        with tempfile.TemporaryDirectory() as folder:
            ran = processes.run([run_sh, os.path.join(folder, "prefix"), programs["show_catalogue"]])
            self.assertEqual((ran.status, ran.out), (1, b""), ran.said())
            self.assertIn(b"outside the wine fixture", ran.err)
            self.assertEqual(os.listdir(folder), [], "Wine made a prefix")


if __name__ == "__main__":
    runner.main()
