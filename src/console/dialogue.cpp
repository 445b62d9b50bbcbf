#include "console/dialogue.h"

#include "console/catalogue.h"
#include "keymap/scancode_map.h"

namespace capsremap {
namespace {

// Input ended at a prompt: finish the prompt's line so the shell starts on a fresh one.
int end_of_input(Console& console, int status) {
    console.print("");
    return status;
}

// The outcome is on screen; in a window that closes when capsremap ends, it stays until Enter.
int after_operation(Console& console, const MessageTable& messages, Outcome outcome) {
    const int status = outcome == Outcome::done ? EXIT_OK : EXIT_OPERATION_FAILED;
    if (console.closes_at_exit() && !console.prompt(messages[MessageKey::press_enter_to_exit])) {
        return end_of_input(console, status);
    }
    return status;
}

}  // namespace

std::optional<std::string_view> get_lang(Console& console) {
    for (;;) {
        console.print("\nSelect language");
        console.print("1: 日本語");
        console.print("2: English");
        const std::optional<std::string> answer = console.prompt("> ");
        if (!answer) {
            return std::nullopt;
        }
        if (*answer == "1") {
            return "ja";
        }
        if (*answer == "2") {
            return "en";
        }
        console.print("Invalid choice. Please enter '1' or '2'.");
    }
}

int main(Console& console, Registry& registry, const std::function<bool()>& is_admin) {
    const std::optional<std::string_view> code = get_lang(console);
    if (!code) {
        return end_of_input(console, EXIT_END_OF_INPUT);
    }
    const MessageTable& messages = messages_for(*code);

    if (!is_admin()) {
        console.print(messages[MessageKey::admin_required]);
        console.print(messages[MessageKey::run_as_admin]);
        if (!console.prompt(messages[MessageKey::press_enter_to_exit])) {
            return end_of_input(console, EXIT_NO_RIGHTS);
        }
        return EXIT_NO_RIGHTS;
    }

    for (;;) {
        console.print(messages[MessageKey::reassign_caps_lock]);
        console.print(messages[MessageKey::enable_option]);
        console.print(messages[MessageKey::disable_option]);
        console.print(messages[MessageKey::quit_option]);
        const std::optional<std::string> answer = console.prompt(messages[MessageKey::select_operation]);
        if (!answer) {
            return end_of_input(console, EXIT_END_OF_INPUT);
        }
        if (*answer == "1") {
            return after_operation(console, messages, set_caps_as_ctrl(messages, console, registry));
        }
        if (*answer == "2") {
            return after_operation(console, messages, reset_keymap(messages, console, registry));
        }
        if (*answer == "q" || *answer == "Q") {
            return EXIT_OK;
        }
        console.print(messages[MessageKey::invalid_choice]);
    }
}

}  // namespace capsremap
