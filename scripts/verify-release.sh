#!/usr/bin/env bash
# Checks that a release zip's capsremap.exe is the build of its tag, on Debian 12:
#   verify-release.sh [--thumbprint THUMBPRINT] capsremap-X.Y.Z-win64.zip SHA256SUMS [REPOSITORY]
# Checks first that the zip is the file that the release's SHA256SUMS lists, that it holds exactly
# a release's entries and that each line of its BUILDINFO has its form (nothing of it is used or
# printed before), and that this machine's toolchain is the one BUILDINFO names. Then, from the
# tag vX.Y.Z of REPOSITORY (a clone or its URL; default: the repository this script is in),
# checks the zip's fleet kit against the tag's, writes the zip again around the zip's exe and kit
# with the tag's docs and compares the whole zip; rebuilds capsremap.exe with the windows preset,
# takes the Authenticode signature off the zip's exe if it has one, and compares the bytes. Says
# in one line whether they match, and who signed the exe: the certificate's subject and thumbprint,
# which must be THUMBPRINT where given (the release notes publish it). Exit status 0 for a match, 1
# for a mismatch and nothing else, 2 when the check could not be made (no such zip, a bad
# BUILDINFO, the toolchain could not be installed, another toolchain here, no such tag, a failed
# build...), with the reason. When the toolchain here is another, it prints the lines that give a
# debian:12 container the release's own, from Debian's snapshot archive at the time BUILDINFO
# records.
# Run as root, it installs what is missing and takes copies of the download and of the tag's
# sources, then reads the download only as the unprivileged user nobody: osslsigncode, Python's
# zip reader and the build never run as root on a file someone sent.
set -Eeuo pipefail
# A step that fails unforeseen (a full disk, say) leaves the question open: "cannot check" (2),
# never MISMATCH's 1.
trap 'echo "cannot check: \"$BASH_COMMAND\" failed with status $?" >&2; exit 2' ERR

usage="usage: $0 [--thumbprint THUMBPRINT] capsremap-X.Y.Z-win64.zip SHA256SUMS [REPOSITORY]"
thumbprint=
if [ "${1:-}" = --thumbprint ]; then
    [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }
    thumbprint=$(printf '%s' "$2" | tr -d ' :' | tr '[:lower:]' '[:upper:]')
    shift 2
fi
if [ $# -lt 2 ] || [ $# -gt 3 ]; then
    echo "$usage" >&2
    exit 2
fi
for given in "$1" "$2"; do
    if [ ! -f "$given" ]; then
        echo "cannot check: $given: no such file" >&2
        exit 2
    fi
done
zip=$(realpath "$1")
sums=$(realpath "$2")
scripts=$(cd "$(dirname "$0")" && pwd)
repository=${3:-$(cd "$scripts/.." && pwd)}
name=$(basename "$zip")
if [[ ! $name =~ ^capsremap-([0-9]+\.[0-9]+\.[0-9]+)-win64\.zip$ ]]; then
    echo "cannot check: $name is not named capsremap-X.Y.Z-win64.zip" >&2
    exit 2
fi
tag=v${BASH_REMATCH[1]}
reader=nobody
# Debian's, which install-deps.sh installs: another python3 first on PATH (a user's pyenv, say) is
# neither the one the release used nor one that nobody may run.
python=/usr/bin/python3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "cannot check $name: $1" >&2
    [ -f "$work/log" ] && tail -n 20 "$work/log" >&2
    exit 2
}

if [ "$(id -u)" -eq 0 ] && [ "${CAPSREMAP_VERIFY_READING:-}" != 1 ]; then
    # Root installs, and copies what the reader may not reach (a clone in root's home): the
    # download, this script's own folder, the tag's sources. Everything after reads as nobody.
    if ! "$scripts/install-deps.sh" release >&2; then
        echo "cannot check $name: installing the build tools failed (see above)" >&2
        exit 2
    fi
    mkdir "$work/download" "$work/home"
    cp "$zip" "$sums" "$work/download/"
    cp -r "$scripts" "$work/scripts"
    git clone --quiet --no-checkout "$repository" "$work/repository" >"$work/log" 2>&1 ||
        fail "no repository at $repository"
    chmod 755 "$work"
    chown -R "$reader:" "$work/download" "$work/home" "$work/scripts" "$work/repository"
    status=0
    setpriv --reuid="$reader" --regid="$(id -g "$reader")" --clear-groups \
        env CAPSREMAP_VERIFY_READING=1 HOME="$work/home" "$work/scripts/verify-release.sh" \
        ${thumbprint:+--thumbprint "$thumbprint"} "$work/download/$name" "$work/download/$(basename "$sums")" \
        "$work/repository" || status=$?
    exit "$status"
fi
if [ "${CAPSREMAP_VERIFY_READING:-}" != 1 ] && ! "$scripts/install-deps.sh" release >&2; then
    echo "cannot check $name: installing the build tools failed (see above)" >&2
    exit 2
fi

# release.py's word on the download, which it says itself: status 0 goes on, 1 is MISMATCH and
# anything else "cannot check".
release_check() {
    local status=0
    "$python" "$scripts/release.py" "$@" || status=$?
    case $status in
    0) ;;
    1) exit 1 ;;
    *) exit 2 ;;
    esac
}

# The zip is the file that the release's SHA256SUMS lists under its name: a zip with another
# BUILDINFO, or its exe signed again by someone else, is not.
release_check --check-listed "$zip" "$sums"

# The exe from the zip, and the toolchain that built it: the zip holds a release's entries and no
# other (none twice in another case), and every line of BUILDINFO is of its form, before any of it
# is used or printed.
release_check --unpack-release "$zip" "$work"

# Where to get the release's toolchain: Debian 12 as it was when the build job installed it. The
# lines are ready to paste as root: a debian:12 image has no editor. apt never downgrades on its
# own, and today's image holds newer packages than the snapshot (git needs perl at exactly
# perl-base's version): a pin on the snapshot lets dist-upgrade take them back to its versions,
# and the toolchain is then installed at exactly the versions BUILDINFO names.
snapshot_recipe() {
    local built stamp pinned
    built=$(sed -n 's/^built-at \([0-9TZ:-]*\)$/\1/p' "$work/BUILDINFO")
    if [ -z "$built" ]; then
        echo "This release's BUILDINFO does not record when it was built. The build job's log (its" \
             "'Set up job' time) gives the date; use Debian's snapshot archive at that time in a debian:12" \
             "container, as docs/verify.md shows." >&2
        return
    fi
    stamp=$(printf '%s' "$built" | tr -d ':-')
    pinned=$(awk '$1 != "built-at" && NF == 2 { printf " %s=%s", $1, $2 }' "$work/BUILDINFO")
    cat >&2 <<RECIPE
To rebuild with the release's toolchain, paste these lines as root in a debian:12 container. They
replace its apt sources with Debian's snapshot archive as it was when the release was built,
$built, and take the installed packages to the versions there:

cat > /etc/apt/sources.list.d/debian.sources <<'EOF'
Types: deb
URIs: http://snapshot.debian.org/archive/debian/$stamp/
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
Check-Valid-Until: no

Types: deb
URIs: http://snapshot.debian.org/archive/debian-security/$stamp/
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
Check-Valid-Until: no
EOF
rm -f /etc/apt/sources.list
cat > /etc/apt/preferences.d/capsremap-snapshot <<'EOF'
Package: *
Pin: origin "snapshot.debian.org"
Pin-Priority: 1001
EOF
apt-get update && apt-get -y --allow-downgrades dist-upgrade
apt-get install -y --no-install-recommends --allow-downgrades git ca-certificates python3$pinned

Then run this script again in a clone of the repository (docs/verify.md). If apt finds no such
version of a package, the build came just after one of Debian's archive updates, which the
snapshot of that second does not hold yet: paste the lines again with a time a few hours later
in both URIs.
RECIPE
}

# The same sources give the same bytes only with the same compiler, binutils, runtime and build
# tools, and Debian's point releases rebuild them: another version here says nothing of tampering.
while read -r package version; do
    case $package in "" | built-at) continue ;; esac
    here=$(dpkg-query -W -f='${Version}' "$package" 2>/dev/null) || here="not installed"
    if [ "$here" != "$version" ]; then
        echo "cannot check: $package is $here here, $version in the release"
        snapshot_recipe
        exit 2
    fi
done <"$work/BUILDINFO"

# Its signature taken off, if it has one.
if osslsigncode extract-signature -in "$work/released.exe" -out "$work/signature" >"$work/log" 2>&1; then
    osslsigncode remove-signature -in "$work/released.exe" -out "$work/stripped.exe" >"$work/log" 2>&1 ||
        fail "osslsigncode could not take the signature off"
    signed=signed
else
    cp "$work/released.exe" "$work/stripped.exe"
    signed=unsigned
fi

# Who signed it: the certificate's subject and SHA-1 thumbprint, as Windows shows them; another
# signer than the one asked for is told before anything is built.
if [ "$signed" = signed ]; then
    signer=$("$python" "$scripts/release.py" --signer "$work/released.exe" 2>"$work/log") ||
        fail "the signer could not be read from the signature"
    subject=${signer%%$'\t'*}
    signed_by=${signer##*$'\t'}
    if [ -n "$thumbprint" ] && [ "$signed_by" != "$thumbprint" ]; then
        echo "MISMATCH: capsremap.exe in $name is signed by $subject, thumbprint $signed_by, not by the certificate" \
             "$thumbprint"
        exit 1
    fi
    signed="signed by $subject, thumbprint $signed_by"
fi

# The tag's sources.
git clone --quiet --depth 1 --branch "$tag" "$repository" "$work/source" >"$work/log" 2>&1 ||
    fail "no tag $tag in $repository"

# The fleet kit's files are the tag's, each PowerShell file with its signature off.
kit=0
"$python" "$scripts/release.py" --check-kit "$work/kit" "$work/source" || kit=$?
case $kit in
0) ;;
1) exit 1 ;;
*) fail "the kit's files could not be compared" ;;
esac

# The whole zip as the release writes it around the zip's own exe and kit, with the tag's docs
# and BUILDINFO and the time of the tag's commit: another doc, or anything more, is a mismatch,
# told before the build.
epoch=$(git -C "$work/source" log -1 --format=%ct)
SOURCE_DATE_EPOCH=$epoch "$python" "$scripts/release.py" --write-zip "$work/rebuilt.zip" \
    --exe "$work/released.exe" --buildinfo "$work/BUILDINFO" --docs "$work/source" --kit "$work/kit" >"$work/log" 2>&1 ||
    fail "the zip could not be written again"
compared=0
cmp -s "$zip" "$work/rebuilt.zip" || compared=$?
case $compared in
0) ;;
1)
    echo "MISMATCH: $name is not the zip that $tag makes around its exe: a doc or its order differs"
    exit 1
    ;;
*) fail "the two zips could not be compared" ;;
esac

# The tag's exe, built as the release was.
(cd "$work/source" && cmake --preset windows -DCAPSREMAP_TESTS=OFF && cmake --build --preset windows --target capsremap) \
    >"$work/log" 2>&1 || fail "the build of $tag failed"

# cmp: 0 the same, 1 different, 2 it could not compare.
compared=0
cmp -s "$work/stripped.exe" "$work/source/build/windows/capsremap.exe" || compared=$?
case $compared in
0) ;;
1)
    echo "MISMATCH: capsremap.exe in $name ($signed) is not the build of $tag"
    exit 1
    ;;
*) fail "the two exes could not be compared" ;;
esac

echo "match: capsremap.exe in $name ($signed) is the build of $tag, byte for byte, in the zip that release makes"
