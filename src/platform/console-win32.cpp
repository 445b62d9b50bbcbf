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

// Holds a slim reader/writer lock exclusively for its scope.
class ExclusiveLock {
public:
    explicit ExclusiveLock(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockExclusive(&lock_); }
    ExclusiveLock(const ExclusiveLock&) = delete;
    ExclusiveLock& operator=(const ExclusiveLock&) = delete;
    ExclusiveLock(ExclusiveLock&&) = delete;
    ExclusiveLock& operator=(ExclusiveLock&&) = delete;
    ~ExclusiveLock() { ReleaseSRWLockExclusive(&lock_); }

private:
    SRWLOCK& lock_;
};

// The input modes of this process's standard input, given back by the handler below.
InputModes& standard_input_modes() {
    static InputModes modes(
        [](DWORD* mode) { return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), mode) != FALSE; },
        [](DWORD mode) { SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), mode); });
    return modes;
}

// Runs on a thread of its own when a console event comes; FALSE lets the default handler end the
// process as it would have (Ctrl+C: status STATUS_CONTROL_C_EXIT).
BOOL WINAPI give_the_mode_back(DWORD /*event*/) {
    standard_input_modes().ending();
    return FALSE;
}

// One read's mode: the reading mode for its time, then the parent's.
class ReadingMode {
public:
    ReadingMode() { standard_input_modes().enter(); }
    ReadingMode(const ReadingMode&) = delete;
    ReadingMode& operator=(const ReadingMode&) = delete;
    ReadingMode(ReadingMode&&) = delete;
    ReadingMode& operator=(ReadingMode&&) = delete;
    ~ReadingMode() { standard_input_modes().leave(); }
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
            SetConsoleCtrlHandler(give_the_mode_back, TRUE);
            return ConsoleInput([this](wchar_t* buffer, DWORD size, DWORD* got) {
                const ReadingMode reading;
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

void InputModes::enter() {
    const ExclusiveLock held(lock_);
    DWORD mode = 0;
    if (ending_ || !get_(&mode)) {
        return;
    }
    parent_mode_ = mode;
    held_ = true;
    set_((mode | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT) &
         ~static_cast<DWORD>(ENABLE_VIRTUAL_TERMINAL_INPUT));
}

void InputModes::leave() {
    // The read's own last error is what the caller looks at next, not SetConsoleMode's.
    const DWORD error = GetLastError();
    {
        const ExclusiveLock held(lock_);
        if (held_) {
            set_(parent_mode_);
            held_ = false;
        }
    }
    SetLastError(error);
}

void InputModes::ending() {
    const ExclusiveLock held(lock_);
    ending_ = true;
    if (held_) {
        set_(parent_mode_);
        held_ = false;
    }
}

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
