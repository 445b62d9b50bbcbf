// The texts capsremap shows once a language has been chosen, in English and Japanese.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace capsremap {

enum class MessageKey : std::size_t {
    admin_required,
    run_as_admin,
    press_enter_to_exit,
    reassign_caps_lock,
    enable_option,
    disable_option,
    quit_option,
    select_operation,
    invalid_choice,
    success_assigned,
    success_reset,
    reboot_required,
    error_permission,
    error_generic,
    info_already_reset,
};

inline constexpr std::size_t MESSAGE_KEY_COUNT = static_cast<std::size_t>(MessageKey::info_already_reset) + 1;

// One language's texts, indexed by key; every key has a text.
class MessageTable {
public:
    using Texts = std::array<std::string_view, MESSAGE_KEY_COUNT>;

    constexpr explicit MessageTable(const Texts& texts) : texts_(texts) {}

    [[nodiscard]] constexpr std::string_view operator[](MessageKey key) const {
        return texts_.at(static_cast<std::size_t>(key));
    }

private:
    Texts texts_;
};

struct Language {
    std::string_view code;  // "en" or "ja"
    const MessageTable& messages;
};

// The catalogue: exactly the languages "en" and "ja".
extern const std::array<Language, 2> LANG;

// The table for "en" or "ja"; any other code is a programming error and throws std::out_of_range.
[[nodiscard]] const MessageTable& messages_for(std::string_view code);

// error_generic with its "{e}" replaced by the description, taken as plain text.
[[nodiscard]] std::string error_generic(const MessageTable& messages, std::string_view description);

}  // namespace capsremap
