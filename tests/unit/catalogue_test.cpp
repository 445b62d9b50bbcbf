// The catalogue: both languages, every key, and the texts the tests hold (support/texts.json).
// Runs on: native, sanitize, windows, msvc
#include <gtest/gtest.h>

#include "console/catalogue.h"
#include "texts.h"

namespace capsremap {
namespace {

// The text the tests hold for a key (support/texts.json). A key added to MessageKey fails to
// build here until it is given its text there, in both languages.
std::string_view held(const testing::texts::Catalogue& texts, MessageKey key) {
    switch (key) {
    case MessageKey::admin_required: return texts.admin_required;
    case MessageKey::run_as_admin: return texts.run_as_admin;
    case MessageKey::press_enter_to_exit: return texts.press_enter_to_exit;
    case MessageKey::reassign_caps_lock: return texts.reassign_caps_lock;
    case MessageKey::enable_option: return texts.enable_option;
    case MessageKey::disable_option: return texts.disable_option;
    case MessageKey::quit_option: return texts.quit_option;
    case MessageKey::select_operation: return texts.select_operation;
    case MessageKey::invalid_choice: return texts.invalid_choice;
    case MessageKey::success_assigned: return texts.success_assigned;
    case MessageKey::success_reset: return texts.success_reset;
    case MessageKey::reboot_required: return texts.reboot_required;
    case MessageKey::error_permission: return texts.error_permission;
    case MessageKey::error_generic: return texts.error_generic;
    case MessageKey::info_already_reset: return texts.info_already_reset;
    }
    return {};
}

// The catalogue says exactly what the tests expect to see: a text changed on one side and not on
// the other fails here, once a key and language, with both texts.
TEST(Lang, EveryTextIsTheOneTheTestsHold) {
    for (const auto& [code, texts] : {std::pair{"en", &testing::texts::EN}, std::pair{"ja", &testing::texts::JA}}) {
        for (std::size_t key = 0; key < MESSAGE_KEY_COUNT; ++key) {
            EXPECT_EQ(messages_for(code)[static_cast<MessageKey>(key)], held(*texts, static_cast<MessageKey>(key)))
                << code << " key " << key << ": the catalogue (src/console/catalogue.cpp) and tests/support/texts.json";
        }
    }
}

TEST(Lang, HoldsEnglishAndJapaneseOnly) {
    ASSERT_EQ(LANG.size(), 2U);
    EXPECT_EQ(LANG[0].code, "en");
    EXPECT_EQ(LANG[1].code, "ja");
    EXPECT_EQ(&messages_for("en"), &LANG[0].messages);
    EXPECT_EQ(&messages_for("ja"), &LANG[1].messages);
    EXPECT_THROW((void)messages_for("fr"), std::out_of_range);
}

TEST(Lang, EveryKeyHasATextInBothLanguages) {
    for (const Language& language : LANG) {
        for (std::size_t key = 0; key < MESSAGE_KEY_COUNT; ++key) {
            const std::string_view text = language.messages[static_cast<MessageKey>(key)];
            EXPECT_FALSE(text.empty()) << language.code << " key " << key;
            EXPECT_NE(text.back(), '\n') << language.code << " key " << key;
            // Only the menu heading begins with a line break; it gives the empty line before each menu.
            EXPECT_EQ(text.front() == '\n', static_cast<MessageKey>(key) == MessageKey::reassign_caps_lock)
                << language.code << " key " << key;
        }
    }
}

TEST(Lang, PromptsEndAsTheyAreTyped) {
    for (const Language& language : LANG) {
        EXPECT_TRUE(language.messages[MessageKey::select_operation].ends_with("> ")) << language.code;
        EXPECT_TRUE(language.messages[MessageKey::press_enter_to_exit].ends_with("...")) << language.code;
    }
}

TEST(ErrorGeneric, InsertsTheDescriptionAsPlainText) {
    struct Case {
        std::string_view code;
        std::string_view description;
        std::string_view expected;
    };
    for (const Case& c : {
             Case{"en", "Access is denied. (error 5)", "An error occurred: Access is denied. (error 5)"},
             Case{"en", "{e}", "An error occurred: {e}"},
             Case{"en", "{} {0} {{e}} %s %n", "An error occurred: {} {0} {{e}} %s %n"},
             Case{"en", "", "An error occurred: "},
             Case{"ja", "{e} が {1}", "エラーが発生しました: {e} が {1}"},
         }) {
        EXPECT_EQ(error_generic(messages_for(c.code), c.description), c.expected);
    }
}

}  // namespace
}  // namespace capsremap
