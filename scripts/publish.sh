#!/usr/bin/env bash
# Publishes the release files of a folder as the GitHub release of a tag, once:
#   publish.sh TAG REPOSITORY FOLDER NOTES
# (gh, with GH_TOKEN.) A re-run finds the release already there: with the same files, byte for
# byte, it says so and succeeds; with other files (a sign job run again signs at another time) it
# fails with what differs and changes nothing.
set -euo pipefail

if [ $# -ne 4 ]; then
    echo "usage: $0 TAG REPOSITORY FOLDER NOTES" >&2
    exit 2
fi
tag=$1
repository=$2
folder=$3
notes=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! gh release view "$tag" --repo "$repository" --json tagName >/dev/null 2>"$work/view"; then
    # gh's own answer for a tag without a release, and no other: any other failure (a repository
    # not found, a server's 404) is no proof that there is none.
    if ! grep -qx "release not found" "$work/view"; then
        cat "$work/view" >&2
        exit 1
    fi
    gh release create "$tag" "$folder"/* --repo "$repository" --verify-tag --title "capsremap $tag" \
        --notes-file "$notes"
    exit 0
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
