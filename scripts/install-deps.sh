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
# osslsigncode signs, checks and strips Authenticode signatures (Debian 12 has 2.5; the scripts
# use nothing newer); it reaches a key behind PKCS#11 through OpenSSL's pkcs11 engine.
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

missing=()
for package in "${wanted[@]}"; do
    if [ "$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null)" != "install ok installed" ]; then
        missing+=("$package")
    fi
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get update -q
    # CI's container goes when the job does: there dpkg need not sync each file it unpacks.
    fast=()
    [ "${CI:-}" != true ] || fast=(-o Dpkg::Options::=--force-unsafe-io)
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${fast[@]}" "${missing[@]}"
fi
