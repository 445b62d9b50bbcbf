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

// Redirected input as Windows tools write it, handed on as UTF-8. Only the start of the stream
// is looked at: a UTF-8 byte order mark there is dropped (Windows PowerShell 5.1 sends one when
// $OutputEncoding is UTF-8; Notepad and Out-File -Encoding utf8 write one), and a stream that
// starts with the UTF-16LE mark FF FE is read as UTF-16LE (what PowerShell 5.1's > and Out-File
// write by default). Any other stream passes byte for byte. A LineReader fill over a raw one.
class RedirectedInput {
public:
    explicit RedirectedInput(LineReader::Fill raw) : raw_(std::move(raw)) {}

    bool operator()(std::string& pending);

private:
    enum class Encoding { unknown, bytes, utf16le };

    void decode_utf16le(std::string_view bytes, std::string& pending, bool at_end);

    LineReader::Fill raw_;
    std::string chunk_;
    Encoding encoding_ = Encoding::unknown;
    std::string head_;  // the first bytes, until they tell the encoding
    std::string carry_;  // UTF-16LE: an odd byte, or a high surrogate, that waits for the rest
};

// The process's own console: standard input and standard output.
Console& system_console();

}  // namespace capsremap
