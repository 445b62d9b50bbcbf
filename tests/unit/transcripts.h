// What capsremap prints, put together from the texts the tests hold (support/texts.json, made
// into texts.h by the build): the language prompt, the menu, an outcome's lines. Tests compare
// the program's output with these, never with the catalogue they test.
#pragma once

#include <string>
#include <string_view>

#include "texts.h"

namespace capsremap::testing {

// A text printed on a line of its own.
inline std::string line(std::string_view text) { return std::string(text) + "\n"; }

inline std::string language_prompt() {
    const texts::LanguagePrompt& prompt = texts::LANGUAGE;
    return "\n" + line(prompt.heading) + line(prompt.japanese) + line(prompt.english) + std::string(prompt.prompt);
}

inline std::string invalid_language() { return line(texts::LANGUAGE.invalid); }

// The menu, its heading's empty line first, up to the prompt.
inline std::string menu(const texts::Catalogue& texts) {
    return line(texts.reassign_caps_lock) + line(texts.enable_option) + line(texts.disable_option) +
           line(texts.quit_option) + std::string(texts.select_operation);
}

// The notice without administrator rights, up to the prompt that waits for Enter.
inline std::string no_rights(const texts::Catalogue& texts) {
    return line(texts.admin_required) + line(texts.run_as_admin) + std::string(texts.press_enter_to_exit);
}

inline std::string assigned(const texts::Catalogue& texts) {
    return line(texts.success_assigned) + line(texts.reboot_required);
}

inline std::string reset(const texts::Catalogue& texts) { return line(texts.success_reset) + line(texts.reboot_required); }

// error_generic's line, its "{e}" replaced by `description`.
inline std::string failed(const texts::Catalogue& texts, std::string_view description) {
    std::string text(texts.error_generic);
    return line(text.replace(text.find("{e}"), 3, description));
}

}  // namespace capsremap::testing
