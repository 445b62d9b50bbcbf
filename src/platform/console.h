// Line-oriented console I/O. Texts are UTF-8 inside capsremap; each platform
// file converts them for its own console.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace capsremap {

class Console {
public:
    virtual ~Console() = default;

    // Writes the text as it is: no line ending is added.
    virtual void write(std::string_view text) = 0;

    // One line of input without its "\r\n" or "\n"; nullopt at end of input or on a read error.
    virtual std::optional<std::string> read_line() = 0;

    // True when the window this console shows in closes as soon as capsremap ends (a program
    // started from Explorer), so that its last lines would vanish unread.
    [[nodiscard]] virtual bool closes_at_exit() const { return false; }

    void print(std::string_view text) {
        write(text);
        write("\n");
    }

    std::optional<std::string> prompt(std::string_view text) {
        write(text);
        return read_line();
    }
};

// Splits a byte stream into lines. `fill` appends the next chunk of input and
// returns false at end of input or on an error.
class LineReader {
public:
    using Fill = std::function<bool(std::string&)>;

    // An answer is a byte or two; a line keeps at most this many of its first bytes, and the
    // rest of it is read and dropped as it comes, so any input is read in bounded memory.
    static constexpr std::size_t MAX_LINE_BYTES = 4096;

    explicit LineReader(Fill fill) : fill_(std::move(fill)) {}

    // A last line without a line ending still counts as a line.
    std::optional<std::string> read_line();

private:
    Fill fill_;
    std::string pending_;
    bool ended_ = false;
};

// The process's own console: standard input and standard output.
Console& system_console();

}  // namespace capsremap
