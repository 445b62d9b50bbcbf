// Input split into answers: line endings, a last line without one, bounded memory, and
// redirected input in the encodings Windows tools write.
// Runs on: native, sanitize, windows, msvc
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

// Bytes as a C string literal would write them, the first 24 of a long one and its length.
void print_bytes(const std::string& bytes, std::ostream* out) {
    *out << '"';
    for (const char c : bytes.substr(0, 24)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\') {
            *out << c;
        } else {
            constexpr std::string_view HEX = "0123456789ABCDEF";
            *out << "\\x" << HEX[byte >> 4U] << HEX[byte & 0xFU];
        }
    }
    *out << (bytes.size() > 24 ? "\"... (" + std::to_string(bytes.size()) + " bytes)" : "\"");
}

void PrintTo(const Case& c, std::ostream* out) {
    for (const auto* list : {&c.chunks, &c.lines}) {
        *out << (list == &c.chunks ? "chunks [" : " -> lines [");
        for (std::size_t at = 0; at < list->size() && at < 8; ++at) {
            *out << (at == 0 ? "" : ", ");
            print_bytes((*list)[at], out);
        }
        *out << (list->size() > 8 ? ", ... (" + std::to_string(list->size()) + " in all)]" : "]");
    }
}

// The lines read from `chunks`; `redirected` reads them as redirected input, marks and all.
std::vector<std::string> read_all(const std::vector<std::string>& chunks, bool redirected = false) {
    std::deque<std::string> pending(chunks.begin(), chunks.end());
    LineReader::Fill fill = [&pending](std::string& buffer) {
        if (pending.empty()) {
            return false;
        }
        buffer += pending.front();
        pending.pop_front();
        return true;
    };
    LineReader reader{redirected ? RedirectedInput(fill) : fill};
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

class RedirectedInputCase : public ::testing::TestWithParam<Case> {};

TEST_P(RedirectedInputCase, ReadsTheMarkAtTheStartAndNothingElse) {
    EXPECT_EQ(read_all(GetParam().chunks, true), GetParam().lines);
}

using namespace std::string_literals;  // UTF-16 text has NULs

INSTANTIATE_TEST_SUITE_P(
    Inputs, RedirectedInputCase,
    ::testing::Values(
        // UTF-8 with a byte order mark: the mark is not part of the first answer.
        Case{{"\xEF\xBB\xBF"
              "2\r\n1\r\n"},
             {"2", "1"}},
        Case{{"\xEF", "\xBB", "\xBF", "2\n"}, {"2"}},  // the mark one byte a read
        Case{{"2\n\xEF\xBB\xBF"
              "1\n"},
             {"2", "\xEF\xBB\xBF"
                   "1"}},  // only at the very start
        Case{{"\xEF\xBB\xBF\xEF\xBB\xBF"
              "1\n"},
             {"\xEF\xBB\xBF"
              "1"}},                                                  // one mark, once
        Case{{"\xEF\xBB"}, {"\xEF\xBB"}},                             // the start of a mark, then the end
        Case{{"\xEF", "1\n"}, {"\xEF"
                               "1"}},                                 // a start that is no mark after all
        Case{{"\xEF\xBB\xBF"}, {}}, Case{{"\xFF\xFE"}, {}}, Case{{}, {}},  // a mark and nothing else
        // UTF-16LE, as Windows PowerShell 5.1's > writes "2","1".
        Case{{"\xFF\xFE" "2\0\r\0\n\0" "1\0\r\0\n\0"s}, {"2", "1"}},
        Case{{"\xFF", "\xFE" "2", "\0\n"s, "\0"s}, {"2"}},  // bytes of a character in separate reads
        // 日 and U+1F600, whose surrogate pair is split between reads.
        Case{{"\xFF\xFE\xE5\x65\x3D\xD8", "\x00\xDE\n\x00"s}, {"日\U0001F600"}},
        // The same pair split three bytes to one: a whole unit and a half one, then the last byte.
        Case{{"\xFF\xFE", "\x3D\xD8\x00"s, "\xDE\n\x00"s}, {"\U0001F600"}},
        // A lone low surrogate, and a stream that ends inside a character.
        Case{{"\xFF\xFE\x00\xDC" "1\0" "A"s}, {"\uFFFD" "1\uFFFD"}},
        // A lone high surrogate before an ordinary character: the character stays.
        Case{{"\xFF\xFE\x3D\xD8" "1\0\n\0"s}, {"\uFFFD" "1"}},
        // The big-endian mark is not taken for one: the bytes pass as they are.
        Case{{"\xFE\xFF\0" "1\n"s}, {"\xFE\xFF\0" "1"s}},
        Case{{"1\r\n"}, {"1"}}));

// A line of 256 MiB, without a line ending until its end, handed over as a pipe would: what
// the reader holds stays within the limit and one chunk, and the next answer comes through.
TEST(LineReader, ReadsAnEndlessLineInBoundedMemory) {
    constexpr std::size_t CHUNK = std::size_t{64} * 1024;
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
