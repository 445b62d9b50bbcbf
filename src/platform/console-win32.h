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

}  // namespace capsremap
