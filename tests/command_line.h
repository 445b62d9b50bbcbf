// Command lines for the Windows test helpers that start other programs.
#pragma once

#include <string>

namespace capsremap::testing {

// One argument as the C runtime splits a command line: quoted, with the backslashes before a
// quote (and at the end) doubled.
inline std::wstring quoted(const std::wstring& argument) {
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

// argv[first] to argv[count - 1], each quoted, separated by spaces.
inline std::wstring command_line(wchar_t** argv, int first, int count) {
    std::wstring line;
    for (int i = first; i < count; ++i) {
        line += (i > first ? L" " : L"") + quoted(argv[i]);
    }
    return line;
}

}  // namespace capsremap::testing
