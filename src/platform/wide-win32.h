// UTF-8 inside capsremap, UTF-16 at the Win32 API.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace capsremap {

[[nodiscard]] std::wstring to_wide(std::string_view utf8);
[[nodiscard]] std::string to_utf8(std::wstring_view wide);

// The description of a failed call that error_generic shows: the system's own text for `code`,
// with the code, on one line (its form is pinned by SystemText's test).
[[nodiscard]] std::string system_text(DWORD code);

}  // namespace capsremap
