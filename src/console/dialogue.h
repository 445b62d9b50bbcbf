// The run of capsremap: language, rights, menu, at most one operation.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "platform/console.h"
#include "platform/registry.h"

namespace capsremap {

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_NO_RIGHTS = 1;
inline constexpr int EXIT_END_OF_INPUT = 2;
// The operation printed an error: deployment tools and scripts read any status but 0 as failed.
inline constexpr int EXIT_OPERATION_FAILED = 3;

// Asks until the answer is "1" ("ja") or "2" ("en"); nullopt when input ends first.
[[nodiscard]] std::optional<std::string_view> get_lang(Console& console);

// The whole run; returns the exit status. `is_admin` is asked once, after the language is chosen.
// A failure that escapes anything on the way is printed as error_generic and ends with 3.
[[nodiscard]] int main(Console& console, Registry& registry, const std::function<bool()>& is_admin);

}  // namespace capsremap
