#!/usr/bin/env python3
"""A stand-in for the GitHub CLI, answering as GitHub does for the calls the release scripts make:
release view, create and download; run download; pr list and create. Its state is a folder
(GH_STANDIN): each release a subfolder of its files in releases, and what gh release view says of
it (author, name, body, isDraft, isPrerelease) in views/TAG.json; each artifact of the run a
subfolder of artifacts; the repository's tags, one a line, in tags (a release created
for a tag that is not there makes it at the default branch, as gh does without --verify-tag);
pull requests in prs.json, each open, closed or merged; a file prs-not-allowed while the
repository does not let GitHub Actions create pull requests, pr-create-error with an error that
creating one meets instead, and release-view-error with one that viewing a release meets. Every
call is logged in calls, the whole command line in calls-full."""
import json
import os
import shutil
import sys

STATE = os.environ["GH_STANDIN"]


def option(args, name):
    return args[args.index(name) + 1] if name in args else None


def fail(message, status=1):
    print(message, file=sys.stderr)
    sys.exit(status)


def prs():
    path = os.path.join(STATE, "prs.json")
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return json.load(f)


def read_state(name):
    path = os.path.join(STATE, name)
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return f.read()


def main(args):
    with open(os.path.join(STATE, "calls"), "a") as f:
        f.write(" ".join(args[:2]) + "\n")
    with open(os.path.join(STATE, "calls-full"), "a") as f:
        f.write(" ".join(args) + "\n")
    release = os.path.join(STATE, "releases", args[2]) if args[0] == "release" else None
    if args[:2] == ["release", "view"]:
        if read_state("release-view-error") is not None:
            fail(read_state("release-view-error"))
        if not os.path.isdir(release):
            fail("release not found")
        with open(os.path.join(STATE, "views", f"{args[2]}.json")) as f:
            view = json.load(f)
        print(json.dumps({field: view[field] for field in option(args, "--json").split(",")}))
    elif args[:2] == ["release", "create"]:
        if os.path.isdir(release):
            fail(f"HTTP 422: Validation Failed\nRelease.tag_name already exists\n"
                 f"a release with the same tag name already exists: {args[2]}")
        tags = (read_state("tags") or "").split()
        if args[2] not in tags:
            if "--verify-tag" in args:
                fail(f"tag {args[2]} doesn't exist in the repo {option(args, '--repo')}, aborting due to --verify-tag flag")
            with open(os.path.join(STATE, "tags"), "a") as f:
                f.write(f"{args[2]}\n")  # made at the default branch's head
        os.makedirs(release)
        os.makedirs(os.path.join(STATE, "views"), exist_ok=True)
        with open(option(args, "--notes-file")) as f, open(os.path.join(STATE, "views", f"{args[2]}.json"), "w") as view:
            # Made with a workflow's GITHUB_TOKEN.
            json.dump({"author": {"login": "github-actions[bot]"}, "name": option(args, "--title"), "body": f.read(),
                       "isDraft": False, "isPrerelease": False}, view)
        for path in args[3:]:
            if path.startswith("--"):
                break
            shutil.copy(path, release)
        print(f"https://github.com/{option(args, '--repo')}/releases/tag/{args[2]}")
    elif args[:2] == ["release", "download"]:
        if not os.path.isdir(release):
            fail("release not found")
        shutil.copytree(release, option(args, "--dir"))
    elif args[:2] == ["run", "download"]:
        shutil.copytree(os.path.join(STATE, "artifacts", option(args, "--name")), option(args, "--dir"))
    elif args[:2] == ["pr", "list"]:
        state = option(args, "--state") or "open"
        numbers = [pr["number"] for pr in prs()
                   if pr["head"] == option(args, "--head") and state in ("all", pr.get("state", "open"))]
        print(numbers[0] if numbers else "")
    elif args[:2] == ["pr", "create"]:
        if os.path.exists(os.path.join(STATE, "pr-create-error")):
            with open(os.path.join(STATE, "pr-create-error")) as f:
                fail(f.read())
        if os.path.exists(os.path.join(STATE, "prs-not-allowed")):
            fail("pull request create failed: GraphQL: GitHub Actions is not permitted to create or approve pull "
                 "requests (createPullRequest)")
        opened = prs() + [{"number": len(prs()) + 1, "head": option(args, "--head"), "title": option(args, "--title"),
                           "state": "open"}]
        with open(os.path.join(STATE, "prs.json"), "w") as f:
            json.dump(opened, f)
        print(f"https://github.com/{option(args, '--repo')}/pull/{len(opened)}")
    else:
        fail(f"gh stand-in: no answer for {' '.join(args)}", 2)


if __name__ == "__main__":
    main(sys.argv[1:])
