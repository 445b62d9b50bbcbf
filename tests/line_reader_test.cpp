#include <gtest/gtest.h>

#include <algorithm>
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
                      Case{{}, {}}, Case{{""}, {}},
                      // Past the limit a line keeps its first bytes, and the next line is whole.
                      Case{{std::string(LineReader::MAX_LINE_BYTES + 1, 'x') + "\r\n1\n"},
                           {std::string(LineReader::MAX_LINE_BYTES, 'x'), "1"}},
                      Case{{std::string(LineReader::MAX_LINE_BYTES, 'x'), "yz\n", "2"},
                           {std::string(LineReader::MAX_LINE_BYTES, 'x'), "2"}},
                      Case{{"1", std::string(LineReader::MAX_LINE_BYTES, '\n')},
                           [] {
                               std::vector<std::string> lines(LineReader::MAX_LINE_BYTES, "");
                               lines.front() = "1";
                               return lines;
                           }()}));

// A line of 256 MiB, without a line ending until its end, handed over as a pipe would: what
// the reader holds stays within the limit and one chunk, and the next answer comes through.
TEST(LineReader, ReadsAnEndlessLineInBoundedMemory) {
    constexpr std::size_t CHUNK = 64 * 1024;
    constexpr std::size_t CHUNKS = 4096;
    std::size_t handed = 0;
    std::size_t most_held = 0;
    LineReader reader{[&](std::string& buffer) {
        most_held = std::max(most_held, buffer.capacity());
        if (handed == CHUNKS) {
            return false;
        }
        buffer.append(CHUNK, '1');
        if (++handed == CHUNKS) {
            buffer += "\n2\n";
        }
        return true;
    }};
    EXPECT_EQ(reader.read_line(), std::string(LineReader::MAX_LINE_BYTES, '1'));
    EXPECT_EQ(reader.read_line(), "2");
    EXPECT_EQ(reader.read_line(), std::nullopt);
    EXPECT_LE(most_held, 2 * (LineReader::MAX_LINE_BYTES + CHUNK)) << "bytes held while reading the line";
}

}  // namespace
}  // namespace capsremap
