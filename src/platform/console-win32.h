// The input side of a real Win32 console, apart from the rest so that tests can hand it what
// ReadConsoleW answers.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace capsremap {

// One ReadConsoleW call into `buffer`: its result and the characters read. The thread's last
// error says more.
using ReadConsoleChars = std::function<BOOL(wchar_t* buffer, DWORD size, DWORD* got)>;

// A LineReader fill over a real console: what the user typed, as UTF-8.
class ConsoleInput {
public:
    explicit ConsoleInput(ReadConsoleChars read) : read_(std::move(read)) {}

    bool operator()(std::string& pending);

private:
    ReadConsoleChars read_;
    std::wstring high_surrogate_;
};

// The console's input mode around each read of an answer. A parent may have left the console in
// character mode (a program that set raw mode and ended without restoring it), where Enter gives
// a lone "\r", nothing is echoed and a line-reading prompt would wait for ever; or with virtual
// terminal input on, where the arrow keys, Home and End put escape sequences into the answer. So
// each read runs with line input, echo and processed input on and virtual terminal input off, and
// the parent's mode is given back after it, and also when a console event (Ctrl+C, Ctrl+Break,
// the window closing) ends the process in the middle of a read: the default handler's
// ExitProcess runs no destructor. From then on the mode is never changed again, even by a read
// that starts after the event.
class InputModes {
public:
    using GetMode = std::function<bool(DWORD* mode)>;
    using SetMode = std::function<void(DWORD mode)>;

    InputModes(GetMode get, SetMode set) : get_(std::move(get)), set_(std::move(set)) {}

    void enter();   // before a read
    void leave();   // after it; the thread's last error stays the read's
    void ending();  // a console event is ending the process (on the handler's thread)

private:
    GetMode get_;
    SetMode set_;
    SRWLOCK lock_ = SRWLOCK_INIT;  // a slim lock: std::mutex would bring in its error texts
    DWORD parent_mode_ = 0;
    bool held_ = false;
    bool ending_ = false;
};

}  // namespace capsremap
