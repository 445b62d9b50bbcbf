// UTF-8 inside capsremap, UTF-16 at the Win32 API.
#pragma once

#include <string>
#include <string_view>

namespace capsremap {

[[nodiscard]] std::wstring to_wide(std::string_view utf8);
[[nodiscard]] std::string to_utf8(std::wstring_view wide);

}  // namespace capsremap
