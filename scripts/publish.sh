#!/usr/bin/env bash
# Publishes the release files of a folder as the GitHub release of a tag, once:
#   publish.sh TAG REPOSITORY FOLDER NOTES
# (gh, with GH_TOKEN.) A re-run finds the release already there: with the same files, byte for
# byte, it says so and succeeds; with other files (a sign job run again signs at another time) it
# fails with what differs and changes nothing. A release of the tag that this script did not make
# (another author than the workflow's token, another title or text, a draft) it never publishes
# over, and fails saying why: only its maintainers may delete it.
set -euo pipefail

if [ $# -ne 4 ]; then
    echo "usage: $0 TAG REPOSITORY FOLDER NOTES" >&2
    exit 2
fi
tag=$1
repository=$2
folder=$3
notes=$4
title="capsremap $tag"
scripts=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! gh release view "$tag" --repo "$repository" --json author,name,body,isDraft,isPrerelease \
    >"$work/release.json" 2>"$work/view"; then
    # gh's own answer for a tag without a release, and no other: any other failure (a repository
    # not found, a server's 404) is no proof that there is none.
    if ! grep -qx "release not found" "$work/view"; then
        cat "$work/view" >&2
        exit 1
    fi
    gh release create "$tag" "$folder"/* --repo "$repository" --verify-tag --title "$title" \
        --notes-file "$notes"
    exit 0
fi

if ! "$scripts/release.py" --check-published "$work/release.json" "$title" "$notes" 2>"$work/faults"; then
    echo "::error::the release $tag was not made by the release workflow, and nothing was changed. Delete it" \
         "(docs/releasing.md), then run the workflow again for the tag:" >&2
    cat "$work/faults" >&2
    exit 1
fi
gh release download "$tag" --repo "$repository" --dir "$work/published"
if diff -r "$folder" "$work/published" >"$work/diff" 2>&1; then
    echo "the release $tag is already published with these files"
    exit 0
fi
echo "::error::the release $tag is already published, with other files; nothing was changed." \
     "Delete the release to publish this run's files, or run the whole workflow for a new tag:" >&2
cat "$work/diff" >&2
exit 1
