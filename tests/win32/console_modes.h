// The console modes raw_parent leaves behind and the verdicts it gives on them, apart from it so
// that a test can feed them modes as Windows reports them.
#pragma once

#include <windows.h>

namespace capsremap::testing {

// What a terminal program that ended badly leaves of the input mode: character mode (no line
// input, no echo) with virtual terminal input on (keys as escape sequences).
constexpr DWORD raw_input_mode(DWORD mode) {
    return (mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)) | ENABLE_VIRTUAL_TERMINAL_INPUT;
}

// And of the output mode: virtual terminal processing, and DISABLE_NEWLINE_AUTO_RETURN (a bare
// "\n" keeps the column).
constexpr DWORD raw_output_mode(DWORD mode) {
    return mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING | DISABLE_NEWLINE_AUTO_RETURN;
}

// Whether an input mode reads an answer as capsremap must: line input, echo and processed input
// on, virtual terminal input off.
constexpr bool reads_lines(DWORD mode) {
    constexpr DWORD READING = ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT;
    return (mode & READING) == READING && (mode & ENABLE_VIRTUAL_TERMINAL_INPUT) == 0;
}

// Whether a program gave both modes back as they were set before it ran.
constexpr bool modes_given_back(DWORD input_after, DWORD input_set, DWORD output_after, DWORD output_set) {
    return input_after == input_set && output_after == output_set;
}

}  // namespace capsremap::testing
