#!/usr/bin/env bash
# Installs the Debian 12 packages that a task needs, only those missing:
# install-deps.sh build|sign|release|test|bench
# (sign: what scripts/sign.sh needs; release: what scripts/verify-release.sh and scripts/release.py
# need; bench: what bench/bench.py needs beside the tests' tools)
set -euo pipefail
cd "$(dirname "$0")/.."

build=(cmake ninja-build g++ libgtest-dev python3)
# wine64-preloader reserves the addresses Windows programs expect (the shared user data page at
# 0x7ffe0000 among them) before anything else is mapped. Without it the wine64 loader, linked at
# 0x7d000000, gets a heap placed at random up to 1 GiB above it, which now and then covers that
# page: the program then dies at start with "failed to map the shared user data" and status 1.
# osslsigncode signs, checks and strips Authenticode signatures, of the fleet kit's PowerShell
# files too from 2.8 on: Debian 12 has 2.5, its backports 2.9, which is taken from there (below);
# it reaches a key behind PKCS#11 through OpenSSL's pkcs11 engine.
sign=(osslsigncode libengine-pkcs11-openssl python3 coreutils)
release=(cmake ninja-build python3 git g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 "${sign[@]}")
# softhsm2: a PKCS#11 token for the signing tests. apt-utils, gpg, gpg-agent (which makes gpg's keys)
# and iproute2: a stand-in for Debian's snapshot archive (apt-ftparchive, a signed Release) served in
# a network namespace. python3-pyte (with python3-wcwidth): the terminal emulator that draws the
# pseudo console's screen.
test=("${release[@]}" wine wine64 wine64-preloader tmux util-linux mount softhsm2
      clang libclang-rt-14-dev clang-tidy cppcheck time openssl python3-yaml apt-utils gpg gpg-agent iproute2
      python3-pyte)

# hyperfine times bench/bench.py's runs; no test uses it.
bench=("${test[@]}" hyperfine)

case ${1:-} in
build) wanted=("${build[@]}") ;;
sign) wanted=("${sign[@]}") ;;
release) wanted=("${release[@]}") ;;
test) wanted=("${build[@]}" "${test[@]}") ;;
bench) wanted=("${build[@]}" "${bench[@]}") ;;
*) echo "usage: $0 build|sign|release|test|bench" >&2; exit 2 ;;
esac

# The osslsigncode that signs PowerShell files, and the oldest that does.
backported=(osslsigncode)
signs_scripts=2.8

missing=()
from_backports=()
for package in "${wanted[@]}"; do
    if [[ " ${backported[*]} " == *" $package "* ]]; then
        if [ "$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null)" != "install ok installed" ] ||
            ! dpkg --compare-versions "$(dpkg-query -W -f='${Version}' "$package")" ge "$signs_scripts"; then
            from_backports+=("$package")
        fi
    elif [ "$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null)" != "install ok installed" ]; then
        missing+=("$package")
    fi
done
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
# CI's container goes when the job does: there dpkg need not sync each file it unpacks.
fast=()
[ "${CI:-}" != true ] || fast=(-o Dpkg::Options::=--force-unsafe-io)
if [ ${#from_backports[@]} -gt 0 ]; then
    # Debian's backports of this release, from the mirror the machine already uses; apt takes
    # nothing else from there unless asked (its packages are marked NotAutomatic).
    sources=/etc/apt/sources.list.d/capsremap-backports.sources
    if [ ! -f "$sources" ]; then
        mirror=$(cat /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null |
                 grep -o -m1 'http[^ ]*/debian/\?$' || true)
        if [ -z "$mirror" ]; then
            echo "$0: no Debian mirror in this machine's apt sources, for bookworm-backports' ${from_backports[*]}" >&2
            exit 1
        fi
        printf 'Types: deb\nURIs: %s\nSuites: bookworm-backports\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
            "$mirror" | "${sudo[@]}" tee "$sources" >/dev/null
    fi
fi
if [ ${#missing[@]} -gt 0 ] || [ ${#from_backports[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]} ${from_backports[*]}"
    "${sudo[@]}" apt-get update -q
    if [ ${#missing[@]} -gt 0 ]; then
        DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${fast[@]}" "${missing[@]}"
    fi
    if [ ${#from_backports[@]} -gt 0 ]; then
        DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${fast[@]}" \
            -t bookworm-backports "${from_backports[@]}"
    fi
fi
