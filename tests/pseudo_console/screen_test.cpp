// The pseudo-console driver's screen: the bytes a console host writes, and the lines a user sees.
// Runs on: native, sanitize, windows, msvc
#include "screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using capsremap::testing::Screen;

std::string repeated(char c, int count) { return std::string(static_cast<std::size_t>(count), c); }

// 120 cells, so that the cursor stands past the row's last cell, as after a full-width line.
const std::string FULL_ROW = repeated('x', Screen::WIDTH);

std::vector<std::string> numbered_lines(int count) {
    std::vector<std::string> lines;
    lines.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        lines.push_back("line " + std::to_string(i));
    }
    return lines;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) {
        out += line + "\r\n";
    }
    return out;
}

struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
};

class ScreenTable : public ::testing::TestWithParam<Case> {};

TEST_P(ScreenTable, ShowsTheLinesTheBytesDraw) {
    Screen screen;
    screen.feed(GetParam().bytes);
    EXPECT_EQ(screen.lines(), GetParam().lines) << "bytes: " << screen.raw();
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, ScreenTable,
    ::testing::Values(
        Case{"plain_text_and_a_new_line", "abc\r\ndef", {"abc", "def"}},
        Case{"carriage_return_without_line_feed", "abcdef\rXY", {"XYcdef"}},
        Case{"backspace_then_overwrite", "abc\bX", {"abX"}},
        Case{"a_FULL_ROW_wraps_on_the_next_character", FULL_ROW + "y", {FULL_ROW, "y"}},
        Case{"cursor_position", "\x1b[3;5Hx", {"", "", "    x"}},
        Case{"cursor_position_defaults_to_home", "abc\x1b[Hx", {"xbc"}},
        Case{"cursor_column", "abcdef\x1b[3Gx", {"abxdef"}},
        Case{"wide_cells", "日本\x1b[1;3Hx", {"日x"}},
        // The Japanese catalogue's （） are full-width forms (U+FF08, U+FF09): two cells each.
        Case{"full_width_forms_take_two_cells", "（）\x1b[1;3Hx", {"（x"}},
        Case{"a_four_byte_character_is_one_character", "a\xF0\x9F\x98\x80" "b", {"a\U0001F600b"}},
        Case{"cursor_up_down_back_forward", "abc\r\ndef\r\nghi\x1b[2Ax\x1b[Bx\x1b[2D\x1b[Cy", {"abcx", "def y", "ghi"}},
        Case{"wide_character_that_does_not_fit_wraps", repeated('x', Screen::WIDTH - 1) + "日",
             {repeated('x', Screen::WIDTH - 1), "日"}},
        Case{"erase_line_from_the_cursor", "abcdef\x1b[1;3H\x1b[K", {"ab"}},
        Case{"erase_line_up_to_the_cursor", "abcdef\x1b[1;3H\x1b[1K", {"   def"}},
        Case{"erase_line_whole", "abcdef\x1b[1;3H\x1b[2K", {}},
        Case{"erase_line_from_the_cursor_past_the_last_cell", FULL_ROW + "\x1b[K", {repeated('x', Screen::WIDTH - 1)}},
        Case{"erase_line_up_to_the_cursor_past_the_last_cell", FULL_ROW + "\x1b[1K", {}},
        Case{"erase_display_from_the_cursor", "abcdef\r\nghi\x1b[1;3H\x1b[J", {"ab"}},
        Case{"erase_display_up_to_the_cursor", "abc\r\ndefghi\x1b[2;3H\x1b[1J", {"", "   ghi"}},
        Case{"erase_display_whole", "abc\r\ndef\x1b[2J", {}},
        Case{"erase_characters", "abcdef\x1b[1;2H\x1b[3X", {"a   ef"}},
        Case{"erase_one_character_by_default", "abcdef\x1b[1;2H\x1b[X", {"a cdef"}},
        Case{"private_modes_and_colours_draw_nothing", "\x1b[?25l\x1b[31ma\x1b[0m\x1b]0;title\x07" "b", {"ab"}},
        Case{"scrolling_past_the_last_row_keeps_the_scrollback", joined(numbered_lines(Screen::HEIGHT + 2)),
             numbered_lines(Screen::HEIGHT + 2)}),
    [](const ::testing::TestParamInfo<Case>& row) { return std::string(row.param.name); });

}  // namespace
