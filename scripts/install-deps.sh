#!/usr/bin/env bash
# Installs the Debian 12 packages that a task needs, only those missing: install-deps.sh build|test
set -euo pipefail

build=(cmake ninja-build g++ libgtest-dev python3)
test=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64 tmux util-linux mount
      clang libclang-rt-14-dev clang-tidy cppcheck hyperfine time)

case ${1:-} in
build) wanted=("${build[@]}") ;;
test) wanted=("${build[@]}" "${test[@]}") ;;
*) echo "usage: $0 build|test" >&2; exit 2 ;;
esac

missing=()
for package in "${wanted[@]}"; do
    if [ "$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null)" != "install ok installed" ]; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
