// The catalogue: both languages, every key, and the texts the tests hold (support/texts.json).
// Runs on: native, sanitize, windows, msvc
#include <gtest/gtest.h>

#include "console/catalogue.h"
#include "texts.h"

namespace capsremap {
namespace {

// The catalogue says exactly what the tests expect to see: a text changed on one side and not on
// the other fails here, once a key and language, with the key's name and both texts; a key of
// the catalogue that the tests hold no text for fails with its number.
TEST(Lang, EveryTextIsTheOneTheTestsHold) {
    for (const auto& [code, held] : {std::pair{"en", testing::texts::EN_BY_KEY}, std::pair{"ja", testing::texts::JA_BY_KEY}}) {
        std::array<bool, MESSAGE_KEY_COUNT> seen{};
        for (const testing::texts::HeldText& text : held) {
            EXPECT_EQ(messages_for(code)[text.key], text.text)
                << code << " " << text.name << ": src/console/catalogue.cpp, and tests/support/texts.json";
            seen.at(static_cast<std::size_t>(text.key)) = true;
        }
        for (std::size_t key = 0; key < MESSAGE_KEY_COUNT; ++key) {
            EXPECT_TRUE(seen.at(key)) << code << ": tests/support/texts.json holds no text for MessageKey " << key
                                      << " of src/console/catalogue.h";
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
