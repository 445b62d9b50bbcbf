// A real console takes and gives UTF-16 (WriteConsoleW, ReadConsoleW), whatever its code
// page; a redirected handle carries UTF-8 bytes.
#include <windows.h>

#include <array>
#include <string_view>
#include <utility>

#include "platform/console-win32.h"
#include "platform/console.h"
#include "platform/wide-win32.h"

namespace capsremap {
namespace {

bool is_console(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != FALSE;
}

// Hands `text` to `write` in pieces a DWORD can count, until all of it is taken; a failed
// write ends it, as there is nowhere left to report it.
template <typename Char, typename Write>
void write_all(std::basic_string_view<Char> text, Write write) {
    constexpr std::size_t LIMIT = 1U << 16U;
    while (!text.empty()) {
        DWORD written = 0;
        if (write(text.data(), static_cast<DWORD>(text.size() < LIMIT ? text.size() : LIMIT), &written) == FALSE ||
            written == 0) {
            return;
        }
        text.remove_prefix(written);
    }
}

// A console's input mode for one read, given back afterwards. A parent may have left the console
// in character mode (a program that set raw mode and ended without restoring it), where Enter
// gives a lone "\r", nothing is echoed and a line-reading prompt would wait for ever; or with
// virtual terminal input on, where the arrow keys, Home and End put escape sequences into the
// answer instead of moving the cursor.
class LineInputMode {
public:
    explicit LineInputMode(HANDLE input) : input_(input), restore_(GetConsoleMode(input, &mode_) != FALSE) {
        if (restore_) {
            SetConsoleMode(input_, (mode_ | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT) &
                                       ~static_cast<DWORD>(ENABLE_VIRTUAL_TERMINAL_INPUT));
        }
    }
    LineInputMode(const LineInputMode&) = delete;
    LineInputMode& operator=(const LineInputMode&) = delete;
    LineInputMode(LineInputMode&&) = delete;
    LineInputMode& operator=(LineInputMode&&) = delete;
    ~LineInputMode() {
        if (restore_) {
            // The read's own last error is what the caller looks at, not this call's.
            const DWORD error = GetLastError();
            SetConsoleMode(input_, mode_);
            SetLastError(error);
        }
    }

private:
    HANDLE input_;
    DWORD mode_ = 0;
    bool restore_;
};

class Win32Console final : public Console {
public:
    void write(std::string_view text) override {
        // Windows line endings: files and pipes get them from any console program, and a console
        // whose parent left DISABLE_NEWLINE_AUTO_RETURN on keeps the column at a bare "\n".
        std::string lines;
        lines.reserve(text.size());
        for (const char c : text) {
            if (c == '\n') {
                lines += '\r';
            }
            lines += c;
        }
        if (output_is_console_) {
            write_all(std::wstring_view(to_wide(lines)), [this](const wchar_t* data, DWORD size, DWORD* written) {
                return WriteConsoleW(output_, data, size, written, nullptr);
            });
            return;
        }
        write_all(std::string_view(lines), [this](const char* data, DWORD size, DWORD* written) {
            return WriteFile(output_, data, size, written, nullptr);
        });
    }

    // Explorer gives a program started from it a console of its own, which closes when the
    // program ends; a shell shares its console with the programs it starts. Only a console
    // used for both input and output is a window the user reads and types in.
    [[nodiscard]] bool closes_at_exit() const override {
        if (!input_is_console_ || !output_is_console_) {
            return false;
        }
        std::array<DWORD, 2> processes{};
        return GetConsoleProcessList(processes.data(), static_cast<DWORD>(processes.size())) == 1;
    }

    std::optional<std::string> read_line() override {
        std::optional<std::string> line = reader_.read_line();
        // Ctrl+Z then Enter is how a console user ends input.
        if (input_is_console_ && line == "\x1a") {
            return std::nullopt;
        }
        return line;
    }

private:
    // cppcheck-suppress unusedPrivateFunction ; input() hands it to the line reader
    bool read_redirected(std::string& pending) {
        std::array<char, 256> chunk{};
        DWORD got = 0;
        // A closed pipe reports ERROR_BROKEN_PIPE: that is the end of input too.
        if (ReadFile(input_, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr) == FALSE || got == 0) {
            return false;
        }
        pending.append(chunk.data(), got);
        return true;
    }

    // What the line reader reads: the console's characters, or the redirected stream's bytes.
    // cppcheck-suppress unusedPrivateFunction ; the line reader below is made with it
    LineReader::Fill input() {
        if (input_is_console_) {
            return ConsoleInput([this](wchar_t* buffer, DWORD size, DWORD* got) {
                const LineInputMode line_input(input_);
                return ReadConsoleW(input_, buffer, size, got, nullptr);
            });
        }
        return RedirectedInput([this](std::string& pending) { return read_redirected(pending); });
    }

    HANDLE output_ = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE input_ = GetStdHandle(STD_INPUT_HANDLE);
    bool output_is_console_ = is_console(output_);
    bool input_is_console_ = is_console(input_);
    LineReader reader_{input()};
};

}  // namespace

bool ConsoleInput::operator()(std::string& pending) {
    std::array<wchar_t, 256> chunk{};
    DWORD got = 0;
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        if (read_(chunk.data(), static_cast<DWORD>(chunk.size()), &got) == FALSE) {
            return false;
        }
        if (got != 0) {
            break;
        }
        // Windows gotcha: Ctrl+C at a prompt ends the read with success, no characters and
        // ERROR_OPERATION_ABORTED, while the default handler ends the process on another thread
        // (status STATUS_CONTROL_C_EXIT). That is no end of input: taken as one, the run would
        // race the handler to exit with 2. Read on instead; where Ctrl+C is ignored, the user
        // simply goes on typing.
        if (GetLastError() != ERROR_OPERATION_ABORTED) {
            return false;
        }
    }
    std::wstring wide = std::exchange(high_surrogate_, std::wstring());
    wide.append(chunk.data(), got);
    // A surrogate pair can straddle two reads: keep its first half for the next one.
    if (const wchar_t last = wide.back(); last >= 0xD800 && last <= 0xDBFF) {
        high_surrogate_.assign(1, last);
        wide.pop_back();
    }
    pending += to_utf8(wide);
    return true;
}

Console& system_console() {
    static Win32Console console;
    return console;
}

}  // namespace capsremap
