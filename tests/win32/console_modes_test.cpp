// raw_parent's console modes and its verdicts on them (console_modes.h), fed modes as a Windows
// console reports them: 0x1F7 for a new console's input (processed, line, echo, mouse, insert,
// QuickEdit, extended flags, auto position), 0x3 or 0x7 for its output.
// Runs on: windows, msvc
#include <gtest/gtest.h>

#include <windows.h>

#include "console_modes.h"

namespace capsremap::testing {
namespace {

constexpr DWORD NEW_INPUT = 0x1F7;
constexpr DWORD NEW_OUTPUT = 0x7;

TEST(RawParent, LeavesCharacterModeWithVirtualTerminalInputOn) {
    EXPECT_EQ(raw_input_mode(NEW_INPUT), 0x3F1U);  // no line input, no echo; 0x200 on
    EXPECT_EQ(raw_input_mode(ENABLE_PROCESSED_INPUT), static_cast<DWORD>(ENABLE_PROCESSED_INPUT | ENABLE_VIRTUAL_TERMINAL_INPUT));
    EXPECT_EQ(raw_output_mode(0x3), 0xFU);  // virtual terminal processing and DISABLE_NEWLINE_AUTO_RETURN
    EXPECT_FALSE(reads_lines(raw_input_mode(NEW_INPUT)));
}

TEST(RawParent, TellsTheModeCapsremapReadsWith) {
    struct Case {
        DWORD mode;
        bool reads_lines;
        const char* why;
    };
    for (const Case& c : {
             Case{NEW_INPUT, true, "a new console's"},
             Case{ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT, true, "the three alone"},
             Case{NEW_INPUT | ENABLE_VIRTUAL_TERMINAL_INPUT, false, "virtual terminal input left on"},
             Case{NEW_INPUT & ~static_cast<DWORD>(ENABLE_ECHO_INPUT), false, "no echo"},
             Case{NEW_INPUT & ~static_cast<DWORD>(ENABLE_LINE_INPUT), false, "no line input"},
             Case{NEW_INPUT & ~static_cast<DWORD>(ENABLE_PROCESSED_INPUT), false, "no processed input (Ctrl+C as a key)"},
         }) {
        EXPECT_EQ(reads_lines(c.mode), c.reads_lines) << c.why;
    }
}

TEST(RawParent, GivenBackOnlyWhenBothModesAreAsSet) {
    const DWORD input = raw_input_mode(NEW_INPUT);
    const DWORD output = raw_output_mode(NEW_OUTPUT);
    EXPECT_TRUE(modes_given_back(input, input, output, output));
    EXPECT_FALSE(modes_given_back(input & ~static_cast<DWORD>(ENABLE_VIRTUAL_TERMINAL_INPUT), input, output, output))
        << "virtual terminal input turned off and left so";
    EXPECT_FALSE(modes_given_back(NEW_INPUT, input, output, output)) << "the reading mode left on";
    EXPECT_FALSE(modes_given_back(input, input, output & ~static_cast<DWORD>(DISABLE_NEWLINE_AUTO_RETURN), output))
        << "the output mode changed";
}

}  // namespace
}  // namespace capsremap::testing
