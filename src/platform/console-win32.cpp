// A real console takes and gives UTF-16 (WriteConsoleW, ReadConsoleW), whatever its code
// page; a redirected handle carries UTF-8 bytes.
#include <windows.h>

#include <array>
#include <utility>

#include "platform/console.h"
#include "platform/wide-win32.h"

namespace capsremap {
namespace {

bool is_console(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != FALSE;
}

DWORD chunk_size(std::size_t size) {
    constexpr std::size_t LIMIT = 1U << 16U;
    return static_cast<DWORD>(size < LIMIT ? size : LIMIT);
}

class Win32Console final : public Console {
public:
    void write(std::string_view text) override {
        if (output_is_console_) {
            const std::wstring wide = to_wide(text);
            std::wstring_view rest = wide;
            while (!rest.empty()) {
                DWORD written = 0;
                if (WriteConsoleW(output_, rest.data(), chunk_size(rest.size()), &written, nullptr) == FALSE ||
                    written == 0) {
                    return;  // nowhere left to report it
                }
                rest.remove_prefix(written);
            }
            return;
        }
        // Files and pipes get Windows line endings, as from any console program.
        std::string bytes;
        bytes.reserve(text.size());
        for (const char c : text) {
            if (c == '\n') {
                bytes += '\r';
            }
            bytes += c;
        }
        std::string_view rest = bytes;
        while (!rest.empty()) {
            DWORD written = 0;
            if (WriteFile(output_, rest.data(), chunk_size(rest.size()), &written, nullptr) == FALSE || written == 0) {
                return;
            }
            rest.remove_prefix(written);
        }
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
    // cppcheck-suppress unusedPrivateFunction ; the line reader below calls it
    bool fill(std::string& pending) {
        if (!input_is_console_) {
            std::array<char, 256> chunk{};
            DWORD got = 0;
            // A closed pipe reports ERROR_BROKEN_PIPE: that is the end of input too.
            if (ReadFile(input_, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr) == FALSE || got == 0) {
                return false;
            }
            pending.append(chunk.data(), got);
            return true;
        }
        std::array<wchar_t, 256> chunk{};
        DWORD got = 0;
        if (ReadConsoleW(input_, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr) == FALSE || got == 0) {
            return false;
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

    HANDLE output_ = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE input_ = GetStdHandle(STD_INPUT_HANDLE);
    bool output_is_console_ = is_console(output_);
    bool input_is_console_ = is_console(input_);
    std::wstring high_surrogate_;
    LineReader reader_{[this](std::string& pending) { return fill(pending); }};
};

}  // namespace

Console& system_console() {
    static Win32Console console;
    return console;
}

}  // namespace capsremap
