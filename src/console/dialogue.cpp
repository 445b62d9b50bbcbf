#include "console/dialogue.h"

#include "console/catalogue.h"
#include "keymap/scancode_map.h"

#include <exception>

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

// Anything that escapes the run (out of memory, say) is still one printed failure and status 3,
// never a bare terminate: a deployment tool must not read "the operation failed" without a line.
int report_failure(Console& console, const MessageTable& messages, std::string_view description) {
    try {
        console.print(error_generic(messages, description));
    } catch (...) {  // nowhere left to say it; the status still tells
    }
    return EXIT_OPERATION_FAILED;
}

int run(Console& console, Registry& registry, const std::function<bool()>& is_admin, const MessageTable*& chosen) {
    const std::optional<std::string_view> code = get_lang(console);
    if (!code) {
        return end_of_input(console, EXIT_END_OF_INPUT);
    }
    chosen = &messages_for(*code);
    const MessageTable& messages = *chosen;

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
    // Until a language is chosen, a failure is told in English, as the language prompt is.
    const MessageTable* messages = &messages_for("en");
    try {
        return run(console, registry, is_admin, messages);
    } catch (const std::exception& failure) {
        return report_failure(console, *messages, failure.what());
    } catch (...) {
        return report_failure(console, *messages, "unknown failure");
    }
}

}  // namespace capsremap
