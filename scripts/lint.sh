#!/usr/bin/env bash
# Static analysis of every C++ file of the tree where it is built, the tests' and headers included,
# and files git does not know yet (scripts/lint_files.py picks them for a platform): clang-tidy
# (.clang-tidy, and tests/.clang-tidy for the tests), with the flags of the platform's
# compile_commands.json (a file the build does not compile takes those of its nearest neighbour);
# cppcheck; and a check for a parameter or local that hides a namespace or global of its file
# (MSVC's C4459, which GCC and Clang miss): lint.sh native|windows [BUILD_DIR]. Any finding fails it.
set -euo pipefail
cd "$(dirname "$0")/.."

case ${1:-} in
native) extra=() defines=(-D__linux__) ;;
windows)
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

mapfile -t files < <(python3 scripts/lint_files.py "$1")
mapfile -t sources < <(printf '%s\n' "${files[@]}" | grep -E '\.cpp$')
mapfile -t units < <(python3 scripts/lint_files.py "$1" --units "$build")
jobs=$(nproc)
echo "clang-tidy ($1): ${files[*]}"
# One file a clang-tidy, as many at once as there are cores; any finding fails the whole (xargs: 123).
# A finding in a header of the tree is told where a file that includes it is linted.
tree=$(printf '%s' "$PWD" | sed 's/[][\.*^$+?(){}|]/\\&/g')
tidy=(clang-tidy --quiet --header-filter="^$tree/(src|tests)/" "${extra[@]}")

# A unit of GoogleTest sources (lint_files.py --units) goes as the one file that includes them,
# with their checks: the .clang-tidy they share, whose parents clang-tidy finds from the unit's
# folder, so that the unit's checks are theirs only where the build folder is in the tree. There
# each source is a header of the unit (the header filter reports it), and including a .cpp is no
# finding. Where its checks would differ, or it fails (a finding, or two files' names that clash
# only once they are one), each source goes alone: what that says is the finding.
lint_unit() {
    local unit=$1 config=$2 said
    shift 2
    if [ "$(clang-tidy --config-file="$config" --dump-config "$unit" -- 2>&1)" = "$(clang-tidy --dump-config "$1" -- 2>&1)" ] &&
        said=$("${tidy[@]}" -p "$build/lint" --config-file="$config" --checks=-bugprone-suspicious-include "$unit" 2>&1); then
        printf '%s\n' "$said"
        return 0
    fi
    printf '%s\0' "$@" | xargs -0 -n 1 -P "$jobs" "${tidy[@]}" -p "$build"
}
alone=() waits=()
for unit in "${units[@]}"; do
    if [[ $unit == *$'\t'* ]]; then
        IFS=$'\t' read -r -a unit <<<"$unit"
        lint_unit "${unit[@]}" &
        waits+=($!)
    else
        alone+=("$unit")
    fi
done
failed=0
printf '%s\0' "${alone[@]}" | xargs -0 -n 1 -P "$jobs" "${tidy[@]}" -p "$build" || failed=1
for pid in "${waits[@]}"; do
    wait "$pid" || failed=1
done
[ "$failed" -eq 0 ] || { echo "clang-tidy ($1): findings above" >&2; exit 1; }

echo "cppcheck ($1)"
# In the tests, a table's fields are read through GoogleTest (unusedStructMember) and a plain loop
# builds what a test shows (useStlAlgorithm).
cppcheck --quiet --error-exitcode=1 -j "$jobs" --std=c++20 --language=c++ --enable=warning,style,performance,portability \
    --library=googletest --inline-suppr --suppress='unusedStructMember:tests/*' --suppress='useStlAlgorithm:tests/*' \
    -I src -I tests/unit -I tests/win32 "${defines[@]}" "${sources[@]}"

echo "hidden names ($1)"
python3 scripts/hidden_names.py "${files[@]}"
