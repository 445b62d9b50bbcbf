// The keyboard driver's scan-code map: the value that makes Caps Lock a left Ctrl, and the
// two operations that write or delete it.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "console/catalogue.h"
#include "platform/console.h"
#include "platform/registry.h"

namespace capsremap {

inline constexpr std::string_view KEY_PATH = R"(SYSTEM\CurrentControlSet\Control\Keyboard Layout)";
inline constexpr std::string_view SCANCODE_MAP_VALUE_NAME = "Scancode Map";

// Header version and flags (0, 0), two entries counting the terminator, the mapping
// Caps Lock (0x3A) -> left Ctrl (0x1D), then the terminator; all little-endian.
inline constexpr std::array<std::uint8_t, 20> scancode_map{
    0x00, 0x00, 0x00, 0x00,  //
    0x00, 0x00, 0x00, 0x00,  //
    0x02, 0x00, 0x00, 0x00,  //
    0x1D, 0x00, 0x3A, 0x00,  //
    0x00, 0x00, 0x00, 0x00,
};

// What an operation printed: its success (or, for a reset, that nothing was mapped), or an error.
enum class Outcome { done, failed };

// Each makes one change to the registry, prints its outcome and returns it; no failure escapes.
// A failure after the change was made (closing a handle) still prints its error and counts as failed.
[[nodiscard]] Outcome set_caps_as_ctrl(const MessageTable& messages, Console& console, Registry& registry);
[[nodiscard]] Outcome reset_keymap(const MessageTable& messages, Console& console, Registry& registry);

}  // namespace capsremap
