#!/usr/bin/env bash
# Static analysis: clang-tidy (.clang-tidy) and cppcheck on the sources of one platform, from
# the compile_commands.json of its build, and a check for a parameter or local that hides a
# namespace or global of its file (MSVC's C4459, which GCC and Clang miss) on every C++ file of
# that platform, the tests' too: lint.sh native|windows [BUILD_DIR]. Any finding fails it.
set -euo pipefail
cd "$(dirname "$0")/.."

# Each platform's files are named for it: -posix, -win32, and -mingw for what only mingw-w64 builds.
case ${1:-} in
native) skip='win32|mingw' extra=() defines=(-D__linux__) ;;
windows)
    skip=posix
    # clang-tidy parses the mingw-w64 build as clang would: g++'s libstdc++ and the mingw-w64
    # headers, but clang's own intrinsics (gcc's do not parse with clang).
    extra=(--extra-arg=--target=x86_64-w64-mingw32 --extra-arg=-nostdinc++)
    while read -r folder; do
        extra+=("--extra-arg=-isystem$folder")
    done < <(x86_64-w64-mingw32-g++-posix -E -x c++ -v - </dev/null 2>&1 |
        sed -n '/#include <...> search starts here:/,/End of search list./{/^ /s/^ //p}' |
        grep -E '/include/c\+\+|mingw32/include$')
    defines=(-D_WIN32 -D_WIN64 -DUNICODE -D_UNICODE -DWIN32_LEAN_AND_MEAN -DNOMINMAX --library=windows)
    ;;
*) echo "usage: $0 native|windows" >&2; exit 2 ;;
esac
build=${2:-build/$1}
[ -f "$build/compile_commands.json" ] || { echo "configure the $1 preset first" >&2; exit 2; }

mapfile -t files < <(git ls-files 'src/*.cpp' | grep -v -E -- "-($skip)\.cpp$")
jobs=$(nproc)
echo "clang-tidy ($1): ${files[*]}"
# One file a clang-tidy, as many at once as there are cores; any finding fails the whole (xargs: 123).
printf '%s\0' "${files[@]}" | xargs -0 -n 1 -P "$jobs" clang-tidy --quiet -p "$build" "${extra[@]}"

echo "cppcheck ($1)"
cppcheck --quiet --error-exitcode=1 -j "$jobs" --std=c++20 --language=c++ --enable=warning,style,performance,portability \
    --inline-suppr -I src "${defines[@]}" "${files[@]}"

echo "hidden names ($1)"
mapfile -t all_files < <(git ls-files '*.cpp' '*.h' | grep -v -E -- "-($skip)(_test)?\.(cpp|h)$")
python3 scripts/hidden_names.py "${all_files[@]}"
