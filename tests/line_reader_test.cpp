#include <gtest/gtest.h>

#include <deque>

#include "platform/console.h"

namespace capsremap {
namespace {

struct Case {
    std::vector<std::string> chunks;  // as the operating system hands them over
    std::vector<std::string> lines;
};

std::vector<std::string> read_all(const std::vector<std::string>& chunks) {
    std::deque<std::string> pending(chunks.begin(), chunks.end());
    LineReader reader{[&pending](std::string& buffer) {
        if (pending.empty()) {
            return false;
        }
        buffer += pending.front();
        pending.pop_front();
        return true;
    }};
    std::vector<std::string> lines;
    while (std::optional<std::string> line = reader.read_line()) {
        lines.push_back(*line);
    }
    EXPECT_EQ(reader.read_line(), std::nullopt) << "a line after the end of input";
    return lines;
}

class LineReaderCase : public ::testing::TestWithParam<Case> {};

TEST_P(LineReaderCase, DropsOneLineEndingAndNothingElse) { EXPECT_EQ(read_all(GetParam().chunks), GetParam().lines); }

INSTANTIATE_TEST_SUITE_P(
    Inputs, LineReaderCase,
    ::testing::Values(Case{{"1\n"}, {"1"}},                            // a pipe on Linux
                      Case{{"1\r\n"}, {"1"}},                          // a Windows console or pipe
                      Case{{"1\r", "\n", "q\r\n"}, {"1", "q"}},        // CR and LF in separate reads
                      Case{{"1\r\r\n"}, {"1\r"}},                      // only one line ending is taken away
                      Case{{" 1 \n\n"}, {" 1 ", ""}},                  // spaces and empty answers stay
                      Case{{"a\rb\n"}, {"a\rb"}},                      // a CR inside a line stays
                      Case{{"2\nq"}, {"2", "q"}},                      // a last line without a line ending
                      Case{{"日本", "語\r\n"}, {"日本語"}},            // UTF-8 split between reads
                      Case{{}, {}}, Case{{""}, {}}));

}  // namespace
}  // namespace capsremap
