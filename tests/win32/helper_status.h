// The exit statuses that every Win32 helper of the tests shares. None is a Win32 error code, so
// that a status is never read as one: a failed call is 1, with its code and the system's text for
// it on stderr.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/handles-win32.h"
#include "platform/wide-win32.h"

namespace capsremap::testing::helper_status {

constexpr int OK = 0;
constexpr int FAILED = 1;
constexpr int USAGE = 2;
constexpr int NOT_FOUND = 4;  // the key or value asked for is not there (reg_value)
constexpr int NOT_STARTED = 125;  // a helper that passes on its program's status could not start it

// The system's text for a Win32 error code, as the helpers tell it: "Win32 error 5: Access is
// denied." Its own wording, not capsremap's: the helpers tell their failures whatever capsremap
// says of its own.
inline std::string win32_error(DWORD code) {
    unique_hlocal<wchar_t> buffer;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
        reinterpret_cast<wchar_t*>(buffer.put()), 0, nullptr);  // with ALLOCATE_BUFFER this is really a wchar_t**
    std::wstring text = length != 0 ? std::wstring(buffer.get(), length) : L"(no text for it)";
    text.erase(text.find_last_not_of(L"\r\n ") + 1);
    return "Win32 error " + std::to_string(code) + ": " + to_utf8(text);
}

// "HELPER: STEP failed: Win32 error CODE: TEXT" on stderr; returns FAILED.
inline int fail(const char* step, DWORD code = GetLastError()) {
    wchar_t path[MAX_PATH] = {};
    const std::wstring module(path, GetModuleFileNameW(nullptr, path, MAX_PATH));
    const std::wstring name = module.substr(module.find_last_of(L"\\/") + 1);
    std::fprintf(stderr, "%s: %s failed: %s\n", to_utf8(name).c_str(), step, win32_error(code).c_str());
    return FAILED;
}

}  // namespace capsremap::testing::helper_status
