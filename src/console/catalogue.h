// The texts capsremap shows once a language has been chosen, in English and Japanese.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>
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

// One text of a language, named by its key.
struct Message {
    MessageKey key;
    std::string_view text;
};

// One language's texts, looked up by key. It is made, at compile time, of one Message a key, in
// any order: a key without its text, or given twice, does not compile.
class MessageTable {
public:
    consteval explicit MessageTable(std::initializer_list<Message> messages) {
        std::array<bool, MESSAGE_KEY_COUNT> given{};
        for (const Message& message : messages) {
            const auto index = static_cast<std::size_t>(message.key);
            if (given.at(index)) {
                throw "a message key is given twice";
            }
            given.at(index) = true;
            texts_.at(index) = message.text;
        }
        if (std::find(given.begin(), given.end(), false) != given.end()) {
            throw "a message key has no text";
        }
    }

    [[nodiscard]] constexpr std::string_view operator[](MessageKey key) const {
        return texts_.at(static_cast<std::size_t>(key));
    }

private:
    std::array<std::string_view, MESSAGE_KEY_COUNT> texts_{};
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
