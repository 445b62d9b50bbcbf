#!/usr/bin/env bash
# Brings packaging/scoop/capsremap.json to a release, in a pull request from the branch scoop/TAG:
#   scoop-pr.sh TAG REPOSITORY MANIFEST
# Run in a clone of main (gh, with GH_TOKEN, which the push alone is given). A re-run updates the branch
# and the open pull request; when main already has the manifest there is nothing to do. Where the
# repository does not let GitHub Actions create pull requests (a new repository's default), the
# branch is pushed and a warning says how to finish: the release itself is out by then.
set -euo pipefail

if [ $# -ne 3 ]; then
    echo "usage: $0 TAG REPOSITORY MANIFEST" >&2
    exit 2
fi
tag=$1
repository=$2
manifest=$3
branch="scoop/$tag"
title="Scoop manifest for $tag"

git switch -C "$branch"
mkdir -p packaging/scoop
cp "$manifest" packaging/scoop/capsremap.json
git add packaging/scoop/capsremap.json
if git diff --cached --quiet; then
    echo "main already has this release's manifest"
    exit 0
fi
git -c user.name="github-actions[bot]" -c user.email="41898282+github-actions[bot]@users.noreply.github.com" \
    commit --quiet -m "$title"
# The checkout keeps no token: gh hands GH_TOKEN to this push alone, as its credential helper.
git -c credential.helper= -c 'credential.helper=!gh auth git-credential' push --quiet --force origin "$branch"
open=$(gh pr list --repo "$repository" --head "$branch" --state open --json number --jq '.[0].number')
if [ -n "$open" ]; then
    echo "pull request #$open now has the manifest of this run"
    exit 0
fi
err=$(mktemp)
trap 'rm -f "$err"' EXIT
if gh pr create --repo "$repository" --base main --head "$branch" --title "$title" \
    --body "packaging/scoop/capsremap.json as the release $tag published it." 2>"$err"; then
    exit 0
fi
if grep -q "not permitted to create or approve pull requests" "$err"; then
    echo "::warning::GitHub Actions may not create pull requests in $repository, so the branch $branch has the" \
         "manifest but no pull request. Open one from it by hand, or allow it (Settings > Actions > General >" \
         "Allow GitHub Actions to create and approve pull requests) and re-run this job."
    exit 0
fi
cat "$err" >&2
exit 1
