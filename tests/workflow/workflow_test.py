#!/usr/bin/env python3
"""What the workflows decide, where actionlint reads only their syntax: the tags that
start a release, the steps that must stop it, and artifacts that a re-run can upload again.

Runs on: native

PyYAML reads the workflows; the release steps' scripts run here.

- The release starts on a tag vX.Y.Z alone, by GitHub's filter pattern rules (tested on a table
  of tags), and its tag check (scripts/release.py --check-tag) passes only the project's version.
- The step that compares the tested exe with the one to be released fails the job when they
  differ: it is the plain cmp, and no step of the release may go on after a failure.
- The signing files are removed whatever happened (if: always()).
- Every artifact upload replaces one of the same name: "Re-run all jobs" uploads again.
- The exe people download meets Windows before it is published, with the helpers that ran its
  scenarios under Wine: the Debian build makes the bundle of exe and helpers after the tests and
  gives the SHA-256 of its SHA256SUMS; ci.yml's scenario legs and release.yml's Windows check, on
  x64 and on Arm, hand that digest and the exe to the scenarios action, which checks the bundle
  and runs each test file in a step of its own, and set up no compiler. release.yml's check takes
  the exe out of the release zip and has Windows read its signature first; it reads no secret,
  and publish needs it. ci.yml's MSVC build is a job of its own, which nothing needs.
- Each PowerShell step of a Windows job or action runs one command, whose status is the step's:
  none decides, compares or collects anything. What decides is Python that runs here:
  scripts/exe_check.py on every Status name of Get-AuthenticodeSignature, scripts/msvc_env.py on
  the environment cmd's set prints after vcvarsall (support.bundle is bundle_test's).
- ci.yml runs on every push to main and on every pull request. Its actionlint job lints the
  workflows with actionlint's release binary, at the version it pins, once its SHA-256 is the one
  the job names; every `uses:` of a workflow or action is pinned to a full commit SHA with its
  version in a comment.

  workflow_test.py --programs BUILD/tests/programs.json
"""
import os
import re
import subprocess
import sys
import tempfile

import yaml

from support import kit, processes, runner, source

msvc_env = source.script("msvc_env")

WORKFLOWS = os.path.join(source.ROOT, ".github", "workflows")
ACTIONS = os.path.join(source.ROOT, ".github", "actions")
WINDOWS_RUNNERS = ["windows-2025", "windows-11-arm"]  # x64, and Arm, where the x64 exe runs emulated
EXE_CHECK = os.path.join(source.ROOT, "scripts", "exe_check.py")
# What each Windows runner is, as measure.exe's machine check names it.
LEGS = {"windows-2025": "x64", "windows-11-arm": "arm64"}
# What would fetch and run code on a Windows runner besides the pinned actions: a package manager,
# a download.
FETCHING = re.compile(r"(?i)\b(pip|pip3|pipx|uv|conda|winget|choco|scoop|npm|Invoke-WebRequest|iwr|curl|wget|Start-BitsTransfer)\b|"
                      r"-m\s+(pip|ensurepip)\b")
# What would make a PowerShell step decide or collect anything itself: its exit status is the
# last native command's (GitHub's pwsh ends the step with `exit $LASTEXITCODE`), so it runs one.
POWERSHELL_DECISIONS = re.compile(r"(?i)\b(if|else|elseif|foreach|for|while|switch|throw|exit|try|catch|trap)\b|"
                                  r"-(eq|ne|gt|ge|lt|le|like|match|contains|in|not|and|or)\b|\$LASTEXITCODE|\+=|;|&&|\|\||\n")


def load(name, folder=WORKFLOWS):
    with open(os.path.join(folder, name), encoding="utf-8") as f:
        workflow = yaml.safe_load(f)
    # YAML 1.1 reads the key "on" as true.
    if True in workflow or "on" in workflow:
        workflow["on"] = workflow.pop(True, workflow.get("on"))
    return workflow


def action(name):
    """A local action of .github/actions."""
    return load(os.path.join(name, "action.yml"), ACTIONS)


def steps(workflow):
    """(job, step) for every step of every job."""
    return [(job, step) for job, body in workflow["jobs"].items() for step in body.get("steps", [])]


def filter_pattern(pattern):
    """A regular expression for one of GitHub's branch and tag filter patterns: * any run of
    characters but /, ** any run at all, ? and + the preceding character (or set) at most once or at
    least once, [...] one character of a set, \\ a literal next character."""
    out, at = "", 0
    while at < len(pattern):
        c = pattern[at]
        if pattern.startswith("**", at):
            out, at = out + ".*", at + 2
            continue
        if c == "*":
            out += "[^/]*"
        elif c in "?+":
            out += c
        elif c == "[":
            end = pattern.index("]", at)
            out += pattern[at:end + 1]
            at = end
        elif c == "\\":
            at += 1
            out += re.escape(pattern[at])
        else:
            out += re.escape(c)
        at += 1
    return re.compile(out)


def starts(patterns, tag):
    """Whether a pushed tag starts a workflow with these tag filters: the last pattern that matches
    decides, a ! pattern negating."""
    started = False
    for pattern in patterns:
        negated = pattern.startswith("!")
        if filter_pattern(pattern[1:] if negated else pattern).fullmatch(tag):
            started = not negated
    return started


class ReleaseTrigger(runner.Case):
    def test_only_a_version_tag_starts_a_release(self):
        patterns = load("release.yml")["on"]["push"]["tags"]
        for tag, started in (("v1.0.0", True), ("v10.20.300", True), ("v1.0.0-rc1", False), ("v1.0", False),
                             ("1.0.0", False), ("vX.Y.Z", False), ("v1.0.0.1", False), ("release-v1.0.0", False),
                             ("v1.0.0/hotfix", False), ("v", False)):
            with self.subTest(tag):
                self.assertEqual(starts(patterns, tag), started, patterns)

    def test_the_filter_rules(self):
        # GitHub's own examples, so that the table above is read as GitHub reads it.
        for pattern, tag, matched in (("v2*", "v2.0.0", True), ("v2*", "v2/x", False), ("**", "a/b", True),
                                      ("[CB]at", "Cat", True), ("[1-2]00", "300", False), ("Octoc?t", "Octot", True),
                                      ("Octoc?t", "Octocct", False), ("v[0-9]+", "v123", True), ("v[0-9]+", "v", False),
                                      ("v1.0", "v1x0", False), ("v\\*", "v*", True), ("v\\*", "v1", False)):
            with self.subTest(pattern=pattern, tag=tag):
                self.assertEqual(bool(filter_pattern(pattern).fullmatch(tag)), matched)

    def test_the_tag_check_passes_the_project_s_version_alone(self):
        version = source.project_version()
        script = os.path.join(source.SCRIPTS, "release.py")
        for tag, passes in ((f"v{version}", True), (version, False), ("v0.0.0", False), (f"v{version}-rc1", False)):
            with self.subTest(tag):
                done = subprocess.run([sys.executable, script, "--check-tag", tag], capture_output=True, text=True)
                self.assertEqual(done.returncode == 0, passes, done.stdout + done.stderr)
                if not passes:
                    self.assertIn(f"::error::tag {tag}, but CMakeLists.txt says {version}", done.stderr)
        checks = [step["run"] for _, step in steps(load("release.yml")) if "--check-tag" in step.get("run", "")]
        self.assertEqual(checks, ['scripts/release.py --check-tag "$GITHUB_REF_NAME"'])


def runs(command):
    """A predicate: the step runs exactly `command`."""
    return lambda step: step.get("run", "").strip() == command


def checks_dist(folder, digest, notes=None):
    """A predicate: the step checks `folder` against the digest `digest` (an expression), and its
    release notes against `notes` where given, with release.py, in bash or in PowerShell."""
    def predicate(step):
        env, run = step.get("env", {}), step.get("run", "").strip()
        if env.get("SHA256") != digest or env.get("NOTES_SHA256") != notes:
            return False
        if notes is None:
            return run in (f'scripts/release.py --check-dist {folder} "$SHA256"',
                           f"& $env:PYTHON scripts/release.py --check-dist {folder} $env:SHA256")
        return run in (f'scripts/release.py --check-dist {folder} "$SHA256" "$NOTES_SHA256"',
                       f"& $env:PYTHON scripts/release.py --check-dist {folder} $env:SHA256 $env:NOTES_SHA256")
    return predicate


class ReleaseSteps(runner.Case):
    def test_the_released_exe_is_the_tested_one_or_the_job_fails(self):
        test = load("release.yml")["jobs"]["test"]
        compared = step_index(test, lambda step: "cmp " in step.get("run", ""), "that compare the exes")
        self.assertEqual(test["steps"][compared]["run"].strip(), "cmp unsigned/capsremap.exe build/windows/capsremap.exe")
        self.assertLess(step_index(test, runs("scripts/test.sh"), "that run the tests"), compared,
                        "the comparison comes after the tests")

    def test_the_build_s_digest_is_made_before_anything_else_runs_and_checked_at_every_hand_off(self):
        jobs = load("release.yml")["jobs"]
        build = jobs["build"]
        made = step_index(build, lambda step: step.get("id") == "unsigned", "that give the build's digest")
        self.assertEqual(build["steps"][made]["run"].strip(), 'scripts/release.py --sums unsigned >> "$GITHUB_OUTPUT"')
        self.assertEqual(build["outputs"], {"unsigned-sha256": "${{ steps.unsigned.outputs.sha256 }}"})
        uploaded = step_index(build, lambda step: uses(step, "actions/upload-artifact"), "that upload")
        self.assertLess(made, uploaded)
        self.assertEqual(build["steps"][uploaded]["with"]["name"], "unsigned")
        self.assertNotRegex(yaml.safe_dump(build), r"test\.sh|ctest|wine|support\.", "the build job runs only the toolchain")
        unsigned = "${{ needs.build.outputs.unsigned-sha256 }}"
        released = "${{ needs.sign.outputs.release-sha256 }}"
        # After the sign job, the release's text as well, which publish makes the release page of.
        notes = "${{ needs.sign.outputs.notes-sha256 }}"
        for job, folder, digest, text, before in (
                ("test", "unsigned", unsigned, None, lambda step: "cmp " in step.get("run", "")),
                ("sign", "unsigned", unsigned, None, lambda step: "PKCS12_BASE64" in step.get("env", {})),
                ("windows", "dist", released, notes, lambda step: "release_zip.py" in step.get("run", "")),
                ("publish", "dist", released, notes, lambda step: uses(step, "actions/attest")),
                ("scoop", '"$RUNNER_TEMP/dist"', released, notes, lambda step: "scoop-pr.sh" in step.get("run", ""))):
            with self.subTest(job):
                checked_at = step_index(jobs[job], checks_dist(folder, digest, text), "that check the files by digest")
                self.assertLess(checked_at, step_index(jobs[job], before, "that use them"))
                self.assertIn(digest.split(".")[1], jobs[job]["needs"])
        self.assertLess(step_index(jobs["test"], runs("scripts/test.sh"), "that run the tests"),
                        step_index(jobs["test"], checks_dist("unsigned", unsigned), "that check"),
                        "the tested exe is compared after the tests")
        sign = jobs["sign"]
        given = step_index(sign, lambda step: step.get("id") == "release", "that give the release's digest")
        self.assertEqual(sign["steps"][given]["run"].strip(), 'scripts/release.py --digest dist >> "$GITHUB_OUTPUT"')
        self.assertLess(step_index(sign, lambda step: "--out dist" in step.get("run", ""), "that make the files"), given)
        self.assertEqual(sign["outputs"], {"release-sha256": "${{ steps.release.outputs.sha256 }}",
                                           "notes-sha256": "${{ steps.release.outputs.notes-sha256 }}"})

    def test_publish_attests_every_file_it_publishes(self):
        publish = load("release.yml")["jobs"]["publish"]
        attest = step_index(publish, lambda step: uses(step, "actions/attest"), "that attest")
        self.assertEqual(publish["steps"][attest]["with"], {"subject-path": "dist/*"})
        # The notes among them, published as a file too: the release's text stays editable.
        published = step_index(publish, runs('scripts/publish.sh "$GITHUB_REF_NAME" "$GITHUB_REPOSITORY" dist '
                                             'dist/release-notes.md'), "that publish")
        self.assertLess(attest, published)
        self.assertFalse([step for step in publish["steps"][:published] if "release-notes.md" in step.get("run", "")],
                         "the notes leave the files that are attested")

    def test_only_a_commit_on_main_is_released_and_no_token_stays_in_a_checkout(self):
        jobs = load("release.yml")["jobs"]
        build = jobs["build"]
        on_main = step_index(build, runs('git merge-base --is-ancestor "$GITHUB_SHA" origin/main'), "that check main")
        checkout = step_index(build, lambda step: uses(step, "actions/checkout"), "that check out")
        self.assertEqual(build["steps"][checkout]["with"].get("fetch-depth"), 0, "origin/main needs the branches")
        self.assertLess(on_main, step_index(build, lambda step: "cmake --build" in step.get("run", ""), "that build"))
        for job, step in steps(load("release.yml")) + steps(load("ci.yml")):
            if uses(step, "actions/checkout"):
                with self.subTest(job=job):
                    self.assertIs(step["with"].get("persist-credentials"), False)

    def test_no_release_step_goes_on_after_a_failure(self):
        for job, step in steps(load("release.yml")):
            with self.subTest(job=job, step=step.get("name", step.get("uses"))):
                self.assertNotIn("continue-on-error", step)
                self.assertNotRegex(step.get("run", ""), r"\|\|\s*(true|:)\b|set \+e")

    def test_the_signing_files_go_whatever_happened(self):
        sign = load("release.yml")["jobs"]["sign"]["steps"]
        forget = [step for step in sign if "rm -rf" in step.get("run", "")]
        self.assertEqual([(step.get("if"), step["run"].strip()) for step in forget],
                         [("always()", 'rm -rf "$RUNNER_TEMP/signing"')])
        self.assertEqual(sign[-1], sign[sign.index(forget[0]) + 1], "only the upload comes after it")

    def test_every_upload_replaces_a_re_run_s_artifact(self):
        for name in sorted(os.listdir(WORKFLOWS)):
            for job, step in steps(load(name)):
                if step.get("uses", "").startswith("actions/upload-artifact@"):
                    with self.subTest(workflow=name, job=job):
                        self.assertIs(step["with"].get("overwrite"), True)


def step_index(job, predicate, what):
    """The index of the one step of `job` for which `predicate` holds."""
    found = [index for index, step in enumerate(job["steps"]) if predicate(step)]
    if len(found) != 1:
        raise AssertionError(f"{len(found)} steps {what}; one is wanted")
    return found[0]


def uses(step, name):
    return step.get("uses", "").split("@")[0] == name


def scenarios_on(job):
    """What `job` hands the scenarios action: its inputs; and the step's index."""
    index = step_index(job, lambda step: uses(step, "./.github/actions/scenarios"), "that run the scenarios")
    return job["steps"][index]["with"], index


def windows_steps():
    """(where, step) for every step that runs on Windows: the Windows jobs' and the local actions'."""
    found = []
    for name in sorted(os.listdir(WORKFLOWS)):
        for job, body in load(name)["jobs"].items():
            if "windows" in str(body.get("runs-on")) + str(body.get("strategy", {}).get("matrix", {})):
                found += [(f"{name} {job}", step) for step in body["steps"]]
    for name in sorted(os.listdir(ACTIONS)):
        found += [(f"action {name}", step) for step in action(name)["runs"]["steps"]]
    return found


# `uses: owner/repo[/path]@REF # COMMENT`; a local action (./) has no version to pin.
USES = re.compile(r"""^\s*(?:-\s+)?uses:\s*(["']?)([^\s"'#]+)\1(.*)$""")


def unpinned(text):
    """The `uses:` lines of a workflow's or action's text that do not name a full commit SHA with
    its version in a comment ("# vX.Y.Z"), as "LINE: TEXT"."""
    found = []
    for number, line in enumerate(text.splitlines(), 1):
        match = USES.match(line)
        if match and not match[2].startswith("./") and not (
                re.fullmatch(r"[^@\s]+@[0-9a-f]{40}", match[2]) and re.match(r"\s+#\s*v\d", match[3])):
            found.append(f"{number}: {line.strip()}")
    return found


class WorkflowLint(runner.Case):
    def test_ci_runs_on_every_push_to_main_and_on_every_pull_request(self):
        on = load("ci.yml")["on"]
        self.assertEqual(on["push"], {"branches": ["main"]})
        self.assertIn("pull_request", on)
        self.assertIsNone(on["pull_request"], "a filter would leave some pull requests unchecked")

    def test_actionlint_runs_only_once_its_sha256_is_the_pinned_one(self):
        job = load("ci.yml")["jobs"]["actionlint"]
        fetch = step_index(job, lambda step: "sha256sum" in step.get("run", ""), "that check actionlint's SHA-256")
        lint = step_index(job, lambda step: step.get("run", "").startswith('"$RUNNER_TEMP/actionlint"'),
                          "that run actionlint")
        self.assertLess(fetch, lint)
        env = job["steps"][fetch]["env"]
        self.assertRegex(env["VERSION"], r"^\d+\.\d+\.\d+$")
        self.assertRegex(env["SHA256"], r"^[0-9a-f]{64}$")
        archive = '"$RUNNER_TEMP/actionlint.tar.gz"'
        self.assertEqual(job["steps"][fetch]["run"].splitlines(), [
            f"curl --fail --silent --show-error --location --output {archive} "
            '"https://github.com/rhysd/actionlint/releases/download/v$VERSION/actionlint_${VERSION}_linux_amd64.tar.gz"',
            'echo "$SHA256  $RUNNER_TEMP/actionlint.tar.gz" | sha256sum --check --strict',
            f'tar -xzf {archive} -C "$RUNNER_TEMP" actionlint'])
        for step in (job["steps"][fetch], job["steps"][lint]):
            with self.subTest(step=step["name"]):
                # GitHub runs an explicit bash with -e and pipefail: a failed check ends the step.
                self.assertEqual(step.get("shell"), "bash")
                self.assertFalse({"if", "continue-on-error"} & set(step))

    def test_every_container_image_is_the_dockerfile_s_by_digest(self):
        # Dependabot keeps .github/docker/Dockerfile's FROM current; the workflows must follow it.
        with open(os.path.join(source.ROOT, ".github", "docker", "Dockerfile"), encoding="utf-8") as f:
            pinned = re.findall(r"^FROM (\S+)$", f.read(), re.M)
        self.assertEqual(len(pinned), 1, pinned)
        self.assertRegex(pinned[0], r"^debian:12@sha256:[0-9a-f]{64}$")
        images = [(name, job, body["container"]["image"]) for name in sorted(os.listdir(WORKFLOWS))
                  for job, body in load(name)["jobs"].items() if "container" in body]
        self.assertEqual({image for _, _, image in images}, {pinned[0]}, images)
        self.assertEqual(len(images), 4, "ci.yml's debian job, release.yml's build, test and sign jobs")

    def test_every_action_is_pinned_to_a_commit_with_its_version(self):
        files = [os.path.join(WORKFLOWS, name) for name in sorted(os.listdir(WORKFLOWS))]
        files += [os.path.join(ACTIONS, name, "action.yml") for name in sorted(os.listdir(ACTIONS))]
        for path in files:
            with self.subTest(os.path.relpath(path, source.ROOT)), open(path, encoding="utf-8") as f:
                self.assertEqual(unpinned(f.read()), [])
        sha = "3d3c42e5aac5ba805825da76410c181273ba90b1"
        self.assertEqual(unpinned(f"- uses: actions/checkout@v7\n  uses: 'a/b@{sha}'\n- uses: a/b@{sha} # v7.0.1\n"
                                  f"- uses: ./.github/actions/scenarios\n- uses: a/b@{sha[:7]} # v7.0.1\n"),
                         ["1: - uses: actions/checkout@v7", f"2: uses: 'a/b@{sha}'", f"5: - uses: a/b@{sha[:7]} # v7.0.1"])


class ExeOnWindows(runner.Case):
    """The wiring that makes the exe people download meet Windows before it is published, with the
    helpers that ran its scenarios under Wine."""

    def assert_on_both_architectures(self, job):
        matrix = job["strategy"]["matrix"]
        self.assertEqual(matrix["runner"], WINDOWS_RUNNERS)
        self.assertEqual({entry["runner"]: entry["leg"] for entry in matrix["include"]}, LEGS,
                         "each runner's leg, as the machine check names it")
        self.assertEqual(job["runs-on"], "${{ matrix.runner }}")
        self.assertIs(job["strategy"].get("fail-fast"), False, "one architecture's failure would hide the other's")

    def assert_makes_the_bundle(self, job, after):
        """`job` makes the bundle after the step `after`, gives its digest as bundle-sha256, and
        uploads it."""
        made = step_index(job, lambda step: step.get("id") == "bundle", "that make the bundle")
        self.assertEqual(job["steps"][made]["run"].strip(), "python3 -m support.bundle make "
                         'build/windows/tests/programs.json scenario-bundle >> "$GITHUB_OUTPUT"')
        self.assertEqual(job["steps"][made]["env"], {"PYTHONPATH": "tests"})
        self.assertEqual(job["outputs"]["bundle-sha256"], "${{ steps.bundle.outputs.sha256 }}")
        self.assertLess(step_index(job, after, "the bundle must come after"), made, "only tested bytes are bundled")
        uploaded = step_index(job, lambda step: uses(step, "actions/upload-artifact") and
                              step["with"]["name"] == "scenario-bundle", "that upload the bundle")
        self.assertEqual(job["steps"][uploaded]["with"]["path"], "scenario-bundle/")
        self.assertLess(made, uploaded)

    def assert_runs_the_bundle(self, job, sha256, exe, kit):
        """`job` downloads the bundle and hands the scenarios action its digest, `exe` and `kit`,
        and sets up no compiler."""
        fetched = step_index(job, lambda step: uses(step, "actions/download-artifact") and
                             step["with"]["name"] == "scenario-bundle", "that download the bundle")
        self.assertEqual(job["steps"][fetched]["with"]["path"], "scenario-bundle")
        given, ran = scenarios_on(job)
        self.assertEqual(given, {"bundle": "scenario-bundle", "sha256": sha256, "exe": exe, "kit": kit,
                                 "python": "${{ steps.python.outputs.python-path }}", "leg": "${{ matrix.leg }}"})
        self.assertLess(fetched, ran)
        self.assertNotRegex(yaml.safe_dump(job), r"msvc|vcvars|cmake|\bcl\b", "a scenario leg builds nothing")

    def test_the_scenarios_action_checks_the_bundle_then_runs_each_test_file_in_a_step(self):
        steps = action("scenarios")["runs"]["steps"]
        self.assertEqual([step["run"] for step in steps[:3]], [
            "& $env:PYTHON -m support.bundle check $env:BUNDLE $env:SHA256",
            # What the runner runs the exe as, and the restricted token the no-rights rows rest on:
            # each a check that fails its step, before the tests that rest on them.
            "& $env:BUNDLE/measure.exe machine $env:LEG $env:EXE",
            "& $env:BUNDLE/without_admin.exe $env:BUNDLE/without_admin.exe --show-token"])
        self.assertEqual(steps[1]["env"]["LEG"], "${{ inputs.leg }}")
        self.assertIn("leg", action("scenarios")["inputs"])
        tests = steps[3:]
        self.assertEqual([step["run"] for step in tests], [
            "& $env:PYTHON tests/e2e/e2e_test.py --programs $env:BUNDLE/programs.json --capsremap $env:EXE",
            "& $env:PYTHON tests/pseudo_console/pseudo_console_test.py --programs $env:BUNDLE/programs.json "
            "--capsremap $env:EXE",
            # Every file of the fleet kit, in both bitnesses, a user without administrator rights
            # trying to change what it keeps among them.
            "& $env:PYTHON tests/e2e/kit_cmd_test.py --programs $env:BUNDLE/programs.json --capsremap $env:EXE --kit $env:KIT",
            "& $env:PYTHON tests/e2e/kit_powershell_test.py --programs $env:BUNDLE/programs.json --capsremap $env:EXE "
            "--kit $env:KIT"])
        self.assertEqual([step["env"].get("KIT") for step in tests], [None, None, "${{ inputs.kit }}", "${{ inputs.kit }}"])
        for step in tests:
            with self.subTest(step=step["name"]):
                # Without the opt-in the tests would skip, and pass; a skip the leg does not list fails.
                self.assertEqual((step["env"].get("CAPSREMAP_E2E_CHANGE_THIS_MACHINE"), step["env"].get("CAPSREMAP_SKIPS")),
                                 ("1", "windows-runner"))
                # The tests' package from the checkout, and the bundle's terminal emulator: nothing
                # installed on the runner.
                self.assertEqual(step["env"]["PYTHONPATH"],
                                 "${{ github.workspace }}\\tests;${{ github.workspace }}\\${{ inputs.bundle }}\\python")
                self.assertEqual(step["env"]["EXE"], "${{ inputs.exe }}")
        self.assertEqual({step["env"]["BUNDLE"] for step in steps}, {"${{ inputs.bundle }}"})
        self.assertEqual({step["env"]["PYTHON"] for step in steps if "PYTHON" in step["env"]}, {"${{ inputs.python }}"})
        self.assertEqual(steps[0]["env"]["SHA256"], "${{ inputs.sha256 }}")
        self.assertEqual(steps[0]["env"]["PYTHONPATH"], "${{ github.workspace }}\\tests")
        self.assertTrue(os.path.isdir(os.path.join(source.ROOT, "tests", "support")))
        self.assertNotIn("if", [key for step in steps for key in step], "a step that runs after a failure")

    def test_no_windows_step_fetches_code_to_run(self):
        # The terminal emulator comes in the Debian job's bundle, by its digest: pip would build
        # pyte's sdist with build dependencies that no hash checks.
        for where, step in windows_steps():
            if "run" in step:
                with self.subTest(where=where, step=step.get("name")):
                    self.assertIsNone(FETCHING.search(step["run"]), step["run"])
        for run in ("& $env:PYTHON -m pip install --require-hashes -r x.txt", "pip install pyte", "& $env:PYTHON -m ensurepip",
                    "Invoke-WebRequest https://example.invalid/x.zip -OutFile x.zip", "winget install x"):
            with self.subTest(run):
                self.assertIsNotNone(FETCHING.search(run))
        self.assertIsNone(FETCHING.search("& $env:PYTHON -m support.bundle check scenario-bundle $env:SHA256"))

    def test_the_windows_legs_run_every_kit_file_from_64_bit_and_32_bit_hosts(self):
        # The scenarios action runs both kit tests (above), the msvc job's ctest the PowerShell one
        # too (its head); each kit file is a row of their tables, run in each host, and each run
        # checks that what the kit keeps is in one place (support.kit.Folder.verify).
        scripts = {name for name in kit.FILES if name.endswith((".cmd", ".ps1"))}
        run = {row.file for row in kit.CMD_RUNS + kit.POWERSHELL_RUNS}
        self.assertEqual(scripts - run, {"common.cmd"}, "a kit file that no table row runs (common.cmd runs in the others)")
        self.assertEqual(run - scripts, set())
        for ending, hosts in kit.HOSTS.items():
            with self.subTest(ending):
                self.assertEqual([host[0].split("\\")[0] for host in hosts], ["System32", "SysWOW64"])
        with open(os.path.join(source.ROOT, "tests", "e2e", "kit_powershell_test.py"), encoding="utf-8") as f:
            self.assertIn("Runs on: msvc", f.read())

    def test_each_powershell_step_runs_one_command_and_decides_nothing(self):
        # Every job that runs on Windows is read, those on ${{ matrix.runner }} too.
        self.assertLessEqual({"ci.yml scenarios", "ci.yml msvc", "release.yml windows"},
                             {where for where, _ in windows_steps()})
        for where, step in windows_steps():
            if "run" in step:
                with self.subTest(where=where, step=step.get("name")):
                    self.assertIn(step.get("shell", "pwsh"), ("pwsh", "powershell"))
                    self.assertIsNone(POWERSHELL_DECISIONS.search(step["run"].strip()), step["run"])
                    self.assertNotIn("continue-on-error", step)

    def test_a_powershell_step_that_decides_or_collects_is_found(self):
        for run in ("$failed = @()\nforeach ($t in 'a', 'b') { & python $t }", "& python a.py; & python b.py",
                    "& python a.py\n& python b.py",
                    "& python a.py\nif ($LASTEXITCODE -ne 0) { exit $LASTEXITCODE }", "& python a.py || exit 0",
                    "$release = if (Test-Path x) { 'signed' } else { 'unsigned' }", "$failed += 'a'"):
            with self.subTest(run):
                self.assertIsNotNone(POWERSHELL_DECISIONS.search(run))
        self.assertIsNone(POWERSHELL_DECISIONS.search('& $env:PYTHON scripts/exe_check.py signature dist '
                                                      '"$((Get-AuthenticodeSignature -LiteralPath x.exe).Status)"'))

    def test_ci_runs_the_debian_job_s_exe_and_helpers_and_builds_with_msvc_apart(self):
        jobs = load("ci.yml")["jobs"]
        self.assert_makes_the_bundle(jobs["debian"], lambda step: step.get("run", "").strip() == "scripts/test.sh")
        scenarios = jobs["scenarios"]
        self.assertEqual(scenarios["needs"], "debian")
        self.assert_on_both_architectures(scenarios)
        self.assert_runs_the_bundle(scenarios, "${{ needs.debian.outputs.bundle-sha256 }}", "scenario-bundle/capsremap.exe",
                                    "deploy")
        msvc = jobs["msvc"]
        self.assert_on_both_architectures(msvc)
        self.assertEqual(msvc["needs"], "debian", "the bundle's terminal emulator")
        checked = step_index(msvc, runs("& $env:PYTHON -m support.bundle check scenario-bundle $env:SHA256"),
                             "that check the bundle")
        self.assertEqual(msvc["steps"][checked]["env"]["SHA256"], "${{ needs.debian.outputs.bundle-sha256 }}")
        environment = step_index(msvc, lambda step: "msvc_env.py" in step.get("run", ""), "that set up MSVC")
        machine = step_index(msvc, runs("& build/msvc/tests/measure.exe machine $env:LEG build/msvc/capsremap.exe"),
                             "that check the machine")
        self.assertEqual(msvc["steps"][machine]["env"]["LEG"], "${{ matrix.leg }}")
        tests = step_index(msvc, runs("ctest --preset msvc"), "that run ctest")
        self.assertLess(checked, tests)
        self.assertLess(environment, machine)
        self.assertLess(machine, tests)
        self.assertEqual(msvc["steps"][tests]["env"], {"CAPSREMAP_E2E_CHANGE_THIS_MACHINE": "1", "CAPSREMAP_SKIPS": "msvc",
                                                       "PYTHONPATH": "${{ github.workspace }}\\scenario-bundle\\python"})
        # Nothing of it leaves the job: what no test ran is not handed on.
        self.assertFalse([step for step in msvc["steps"] if uses(step, "actions/upload-artifact")])

    def test_publish_needs_the_windows_check_of_the_zip_s_exe_and_no_msvc_build(self):
        release = load("release.yml")
        jobs = release["jobs"]
        self.assertIn("windows", jobs["publish"]["needs"])
        self.assertNotRegex(yaml.safe_dump(release), r"msvc|vcvars", "a release waits for no MSVC build")
        self.assert_makes_the_bundle(jobs["test"], lambda step: step.get("run", "").startswith("cmp "))
        check = jobs["windows"]
        self.assertEqual(check["needs"], ["test", "sign"])
        self.assert_on_both_architectures(check)
        self.assert_runs_the_bundle(check, "${{ needs.test.outputs.bundle-sha256 }}", "release-zip/capsremap.exe",
                                    "release-zip/deploy")
        # The sign job's files: the zip, whose exe is taken out, and its signature checked first.
        upload = [step for step in jobs["sign"]["steps"] if uses(step, "actions/upload-artifact")]
        self.assertEqual([step["with"]["name"] for step in upload], ["release"])
        fetched = step_index(check, lambda step: uses(step, "actions/download-artifact") and
                             step["with"]["name"] == "release", "that fetch the release")
        self.assertEqual(check["steps"][fetched]["with"]["path"], "dist")
        unpacked = step_index(check, lambda step: "release_zip.py" in step.get("run", ""), "that unpack the zip")
        self.assertEqual(check["steps"][unpacked]["run"], "& $env:PYTHON tests/release/release_zip.py --dist dist release-zip")
        signatures = step_index(check, lambda step: "exe_check.py" in step.get("run", ""), "that check the signatures")
        self.assertEqual(check["steps"][signatures]["run"], '& $env:PYTHON scripts/exe_check.py signatures dist release-zip '
                         '"$env:EXPECTED"')
        self.assertEqual(check["steps"][signatures]["env"], {"PYTHON": "${{ steps.python.outputs.python-path }}",
                                                             "EXPECTED": "${{ vars.CAPSREMAP_SIGN_THUMBPRINT }}"})
        _, ran = scenarios_on(check)
        self.assertLess(fetched, unpacked)
        self.assertLess(unpacked, signatures)
        self.assertLess(signatures, ran, "the signatures are checked before the scenarios run")

    def test_the_windows_check_reads_no_secret(self):
        check = load("release.yml")["jobs"]["windows"]
        self.assertNotIn("environment", check)
        self.assertEqual(check["permissions"], {"actions": "read", "contents": "read"})
        self.assertNotIn("secrets.", yaml.safe_dump(check))


exe_check = source.script("exe_check")


class ExeChecks(runner.Case):
    """scripts/exe_check.py's decisions as release.yml's Windows check makes them, on what Windows'
    Get-AuthenticodeSignature answers: every SignatureStatus name, a thumbprint as PowerShell writes
    it (upper-case hex), the variable as a person may set it."""

    THUMBPRINT = "A1B2C3D4E5F60718293A4B5C6D7E8F9012345678"

    def answers(self, statuses, thumbprint=THUMBPRINT):
        return [(f"release-zip/{name}", status, thumbprint) for name, status in
                zip(("capsremap.exe", "deploy/detect.ps1", "deploy/remediate.ps1"), statuses)]

    def test_a_signed_release_needs_every_file_valid_by_the_configured_signer_and_an_unsigned_one_none_signed(self):
        passes = {("signed", "Valid"), ("unsigned", "NotSigned")}
        for release in ("signed", "unsigned"):
            thumbprint = self.THUMBPRINT if release == "signed" else ""
            for status in (*exe_check.SIGNATURE_STATUSES, "", "valid"):
                with self.subTest(release=release, status=status):
                    # The exe as it should be, and one kit file read as `status`.
                    fits, lines = exe_check.verdicts(release, self.answers((exe_check.REQUIRED[release], status),
                                                                           thumbprint), self.THUMBPRINT.lower())
                    self.assertEqual(fits, (release, status) in passes, lines)
                    if not fits:
                        self.assertIn(f"REFUSED: detect.ps1: a {release} release's file that Windows reads as {status!r}",
                                      lines[1])
        self.assertEqual(exe_check.verdicts("signed", [], self.THUMBPRINT)[0], False, "nothing checked is no pass")

    def test_a_signed_release_needs_the_configured_signer_for_every_file(self):
        for given, expected, passes in ((self.THUMBPRINT, self.THUMBPRINT.lower(), True),
                                        (self.THUMBPRINT, f" {self.THUMBPRINT}\n", True), ("0" * 40, self.THUMBPRINT, False),
                                        ("", self.THUMBPRINT, False), (self.THUMBPRINT, "", False),
                                        (self.THUMBPRINT, " \n", False)):
            with self.subTest(given=given, expected=expected):
                fits, lines = exe_check.verdicts("signed", self.answers(("Valid", "Valid", "Valid"), given), expected)
                self.assertEqual(fits, passes, lines)
        # A kit file signed by another certificate than the exe's.
        answers = self.answers(("Valid", "Valid"))
        answers[1] = (answers[1][0], "Valid", "0" * 40)
        fits, lines = exe_check.verdicts("signed", answers, self.THUMBPRINT)
        self.assertEqual((fits, lines[1]), (False, f"REFUSED: detect.ps1: a signed release whose signer's thumbprint is "
                                                   f"'{'0' * 40}'; it must be {self.THUMBPRINT}"))
        self.assertEqual(exe_check.verdicts("signed", answers[:1], "")[1],
                         ["REFUSED: capsremap.exe: a signed release, and no CAPSREMAP_SIGN_THUMBPRINT names its "
                          "certificate: Valid says only that some trusted CA vouches for the signer"])

    def test_the_files_it_asks_windows_of_are_the_exe_and_every_powershell_file_of_the_kit(self):
        with tempfile.TemporaryDirectory() as folder:
            os.makedirs(os.path.join(folder, "deploy"))
            for name in ("deploy/b.ps1", "deploy/a.ps1", "deploy/a.cmd", "capsremap.exe"):
                with open(os.path.join(folder, name), "w"):
                    pass
            self.assertEqual([os.path.relpath(name, folder) for name in exe_check.signed_files(folder)],
                             ["capsremap.exe", os.path.join("deploy", "a.ps1"), os.path.join("deploy", "b.ps1")])

    def test_anything_else_is_a_usage_error(self):
        for args in ((), ("signatures", "no-such-folder", ".", "x"), ("signatures", "."), ("signature", ".", "Valid"),
                     ("signer", ".", "a", "b")):
            with self.subTest(args=args):
                ran = processes.run([sys.executable, EXE_CHECK, *args], timeout=60)
                self.assertEqual(ran.status, 2, ran.said())
                self.assertIn("exe_check.py signatures DIST FOLDER EXPECTED", ran.err.decode())


class MsvcEnvironment(runner.Case):
    """scripts/msvc_env.py's decisions, fed what cmd's `set` prints on a Windows runner after
    vcvarsall; vswhere and vcvarsall themselves run only there."""

    def test_the_compiler_builds_x64_with_arm64_s_own_tools_on_arm(self):
        self.assertEqual([msvc_env.vcvars_arch(arch) for arch in ("X64", "ARM64", "")], ["amd64", "arm64_amd64", "amd64"])

    def test_what_vcvarsall_set_or_changed_goes_to_the_environment_file(self):
        # Python on Windows holds the names in upper case; cmd's set prints them as they were made.
        environ = {"PATH": r"C:\Windows\system32", "TEMP": r"C:\Temp", "PROCESSOR_ARCHITECTURE": "AMD64",
                   "SYSTEMROOT": r"C:\Windows"}
        printed = ("INCLUDE=C:\\VS\\include\r\nPath=C:\\VS\\bin;C:\\Windows\\system32\r\nTEMP=C:\\Temp\r\n"
                   "PROCESSOR_ARCHITECTURE=AMD64\r\nSystemRoot=C:\\Windows\r\nVSCMD_ARG_TGT_ARCH=x64\r\n")
        found = msvc_env.changed(printed, environ)
        self.assertEqual(found, {"INCLUDE": r"C:\VS\include", "Path": r"C:\VS\bin;C:\Windows\system32",
                                 "VSCMD_ARG_TGT_ARCH": "x64"})
        self.assertEqual(msvc_env.env_lines(found), "INCLUDE=C:\\VS\\include\nPath=C:\\VS\\bin;C:\\Windows\\system32\n"
                                                    "VSCMD_ARG_TGT_ARCH=x64\n")
        with self.assertRaisesRegex(ValueError, "X holds a line break"):
            msvc_env.env_lines({"X": "a\nY=b"})


if __name__ == "__main__":
    runner.main()
