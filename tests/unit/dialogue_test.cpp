// The dialogue with a scripted console and an in-memory registry: language, rights, menu, at most
// one operation, and the exit status.
// Runs on: native, sanitize, windows, msvc
#include <gtest/gtest.h>

#include "console/catalogue.h"
#include "console/dialogue.h"
#include "fakes.h"
#include "transcripts.h"

namespace capsremap::testing {
namespace {

const std::string LANGUAGE_PROMPT = language_prompt();
const std::string INVALID_LANGUAGE = invalid_language();
const std::string EN_MENU = menu(texts::EN);
const std::string JA_MENU = menu(texts::JA);
const std::string EN_INVALID = line(texts::EN.invalid_choice);

// What a run of main() left: its status, what it wrote and the answers it did not read.
struct MainRun {
    int status;
    std::string output;
    std::size_t unread;
};

MainRun run_main(const std::vector<std::string>& answers, FakeRegistry& registry, bool admin = true) {
    ScriptedConsole console{answers};
    const int status = main(console, registry, [admin] { return admin; });
    return {status, console.output, console.unread()};
}

class LanguageAnswer : public ::testing::TestWithParam<std::string> {};

TEST_P(LanguageAnswer, IsRejectedAndTheLanguagePromptShownAgain) {
    ScriptedConsole console{{GetParam(), "2"}};
    EXPECT_EQ(get_lang(console), "en");
    EXPECT_EQ(console.output, LANGUAGE_PROMPT + INVALID_LANGUAGE + LANGUAGE_PROMPT);
}

INSTANTIATE_TEST_SUITE_P(NotExactlyOneOrTwo, LanguageAnswer,
                         ::testing::Values("", " 1", "1 ", " 2", "2 ", "01", "02", "12", "21", "ja", "en", "English",
                                           "1\r", "\t2", "１"));

TEST(GetLang, OneIsJapaneseAndTwoIsEnglish) {
    for (const auto& [answer, code] : {std::pair{"1", "ja"}, std::pair{"2", "en"}}) {
        ScriptedConsole console{{answer}};
        EXPECT_EQ(get_lang(console), code);
        EXPECT_EQ(console.output, LANGUAGE_PROMPT);
    }
}

TEST(GetLang, EndOfInputGivesNoLanguage) {
    ScriptedConsole console{{"x"}};
    EXPECT_EQ(get_lang(console), std::nullopt);
}

struct MenuCase {
    std::string answer;
    std::vector<std::string> registry_calls;  // the change made, if any
};

void PrintTo(const MenuCase& c, std::ostream* out) {
    *out << "answer \"" << c.answer << "\", changes [";
    for (const std::string& call : c.registry_calls) {
        *out << (&call == &c.registry_calls.front() ? "" : ", ") << call;
    }
    *out << "]";
}

class MenuAnswer : public ::testing::TestWithParam<MenuCase> {};

TEST_P(MenuAnswer, RunsAtMostOneOperationAndEndsWithZero) {
    FakeRegistry registry;
    const MainRun outcome = run_main({"2", GetParam().answer, "1", "1"}, registry);
    EXPECT_EQ(outcome.status, EXIT_OK);
    EXPECT_EQ(outcome.unread, 2U) << "read on after the menu answer";
    std::vector<std::string> changes;
    for (const std::string& call : registry.calls) {
        if (call.rfind("write", 0) == 0 || call.rfind("delete", 0) == 0) {
            changes.push_back(call);
        }
    }
    EXPECT_EQ(changes, GetParam().registry_calls);
    EXPECT_EQ(outcome.output.substr(0, LANGUAGE_PROMPT.size() + EN_MENU.size()),
              LANGUAGE_PROMPT + EN_MENU);
}

INSTANTIATE_TEST_SUITE_P(Operations, MenuAnswer,
                         ::testing::Values(MenuCase{"1", {"write Scancode Map"}}, MenuCase{"2", {"delete Scancode Map"}},
                                           MenuCase{"q", {}}, MenuCase{"Q", {}}));

class InvalidMenuAnswer : public ::testing::TestWithParam<std::string> {};

TEST_P(InvalidMenuAnswer, ShowsInvalidChoiceAndTheWholeMenuAgain) {
    FakeRegistry registry;
    const MainRun outcome = run_main({"2", GetParam(), "q"}, registry);
    EXPECT_EQ(outcome.status, EXIT_OK);
    EXPECT_EQ(outcome.output,
              LANGUAGE_PROMPT + EN_MENU + EN_INVALID + EN_MENU);
    EXPECT_TRUE(registry.calls.empty());
}

INSTANTIATE_TEST_SUITE_P(NotAnOperation, InvalidMenuAnswer,
                         ::testing::Values(" q", "q ", "quit", "", "3", " 1", "1 ", " 2", "2 ", "01", "12", "21", "q\r",
                                           "ｑ"));

TEST(Main, JapaneseEnableRunPrintsEveryTextInJapanese) {
    FakeRegistry registry;
    const MainRun outcome = run_main({"1", "x", "1"}, registry);
    EXPECT_EQ(outcome.output, LANGUAGE_PROMPT + JA_MENU + line(texts::JA.invalid_choice) + JA_MENU + assigned(texts::JA));
    EXPECT_EQ(outcome.status, EXIT_OK);
}

// A deployment tool reads the status alone: an error printed is status 3, and only then; the
// transcript stays as it is.
TEST(Main, TheStatusTellsWhetherTheOperationFailed) {
    struct Case {
        std::string answer;
        std::optional<Step> failing_step;
        ErrorClass failure_class;
        int status;
        std::string outcome_lines;
    };
    const std::string denied = line(texts::EN.error_permission);
    const std::string injected = failed(texts::EN, "injected");
    for (const Case& c : {
             Case{"1", std::nullopt, ErrorClass::other, EXIT_OK, assigned(texts::EN)},
             Case{"2", std::nullopt, ErrorClass::other, EXIT_OK, reset(texts::EN)},
             Case{"2", Step::change, ErrorClass::not_found, EXIT_OK, line(texts::EN.info_already_reset)},
             Case{"2", Step::open, ErrorClass::access_denied, EXIT_OPERATION_FAILED, denied},
             Case{"1", Step::change, ErrorClass::access_denied, EXIT_OPERATION_FAILED, denied},
             Case{"1", Step::open, ErrorClass::not_found, EXIT_OPERATION_FAILED, injected},
             Case{"2", Step::connect, ErrorClass::other, EXIT_OPERATION_FAILED, injected},
             // Written, then closing the key failed: both lines, and failed all the same.
             Case{"1", Step::close_key, ErrorClass::other, EXIT_OPERATION_FAILED, assigned(texts::EN) + injected},
         }) {
        FakeRegistry registry;
        registry.values = {{"Scancode Map", {0x00}}};
        registry.failing_step = c.failing_step;
        registry.failure_class = c.failure_class;
        registry.failure_description = "injected";
        const MainRun outcome = run_main({"2", c.answer}, registry);
        EXPECT_EQ(outcome.status, c.status) << c.outcome_lines;
        EXPECT_EQ(outcome.output, LANGUAGE_PROMPT + EN_MENU + c.outcome_lines);
    }
}

// Whatever escapes the run is one error_generic line, in the chosen language once there is one,
// and status 3: never a bare std::terminate.
TEST(Main, AFailureThatEscapesIsPrintedAndEndsWithThree) {
    const std::string en_error = failed(texts::EN, "std::bad_alloc");
    enum class Throw { nothing, bad_alloc, not_an_exception };
    struct Case {
        std::vector<std::string> answers;
        int throw_at_read;
        Throw admin_throws;
        std::string output;
    };
    for (const Case& c : {
             Case{{}, 1, Throw::nothing, LANGUAGE_PROMPT + en_error},
             Case{{"2"}, 2, Throw::nothing, LANGUAGE_PROMPT + EN_MENU + en_error},
             Case{{"1"}, 2, Throw::nothing, LANGUAGE_PROMPT + JA_MENU + failed(texts::JA, "std::bad_alloc")},
             Case{{"2"}, 0, Throw::bad_alloc, LANGUAGE_PROMPT + en_error},
             // Not derived from std::exception: there is no what() to print.
             Case{{"2"}, 0, Throw::not_an_exception,
                  LANGUAGE_PROMPT + failed(texts::EN, "unknown failure")},
         }) {
        FakeRegistry registry;
        ScriptedConsole console{c.answers};
        console.throw_at_read = c.throw_at_read;
        const int status = main(console, registry, [&c]() -> bool {
            if (c.admin_throws == Throw::bad_alloc) {
                throw std::bad_alloc();
            }
            if (c.admin_throws == Throw::not_an_exception) {
                throw 42;
            }
            return true;
        });
        EXPECT_EQ(status, EXIT_OPERATION_FAILED) << c.output;
        EXPECT_EQ(console.output, c.output);
        EXPECT_TRUE(registry.calls.empty());
    }
}

TEST(Main, WithoutRightsAsksForLanguageThenWaitsForEnterAndEndsWithOne) {
    for (const auto& [answer, notice] :
         {std::pair{"1", no_rights(texts::JA)}, std::pair{"2", no_rights(texts::EN)}}) {
        FakeRegistry registry;
        ScriptedConsole console{{answer, "1", "1"}};
        std::string asked_after;
        const int status = main(console, registry, [&] {
            asked_after = console.output;
            return false;
        });
        EXPECT_EQ(status, EXIT_NO_RIGHTS);
        EXPECT_EQ(asked_after, LANGUAGE_PROMPT) << "rights checked before the language was chosen";
        EXPECT_EQ(console.output, LANGUAGE_PROMPT + notice);
        EXPECT_EQ(console.unread(), 1U) << "more than one line read after the notice";
        EXPECT_TRUE(registry.calls.empty());
    }
}

TEST(Main, EndOfInputEndsTheRunOnAFreshLine) {
    struct Case {
        std::vector<std::string> answers;
        bool admin;
        int status;
        std::string output;
    };
    const std::string en_notice = no_rights(texts::EN);
    for (const Case& c : {
             Case{{}, true, EXIT_END_OF_INPUT, LANGUAGE_PROMPT + "\n"},
             Case{{"7"}, true, EXIT_END_OF_INPUT,
                  LANGUAGE_PROMPT + INVALID_LANGUAGE + LANGUAGE_PROMPT + "\n"},
             Case{{"2"}, true, EXIT_END_OF_INPUT, LANGUAGE_PROMPT + EN_MENU + "\n"},
             Case{{"2", "x"}, true, EXIT_END_OF_INPUT,
                  LANGUAGE_PROMPT + EN_MENU + EN_INVALID + EN_MENU + "\n"},
             Case{{"2"}, false, EXIT_NO_RIGHTS, LANGUAGE_PROMPT + en_notice + "\n"},
         }) {
        FakeRegistry registry;
        const MainRun outcome = run_main(c.answers, registry, c.admin);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.output, c.output);
        EXPECT_TRUE(registry.calls.empty());
    }
}

// Started from Explorer, the console window closes when capsremap ends: after an operation,
// failed or not, the outcome stays until Enter. Leaving from the menu, or at end of input, ends at once.
TEST(Main, InAWindowOfItsOwnTheOutcomeStaysUntilEnter) {
    struct Case {
        std::vector<std::string> answers;
        std::optional<Step> failing_step;
        int status;
        std::string after_menu;
        std::size_t unread;
    };
    const std::string denied = line(texts::EN.error_permission);
    const std::string wait(texts::EN.press_enter_to_exit);
    for (const Case& c : {
             Case{{"2", "1", "x", "y"}, std::nullopt, EXIT_OK, assigned(texts::EN) + wait, 1},
             Case{{"2", "1"}, std::nullopt, EXIT_OK, assigned(texts::EN) + wait + "\n", 0},  // end of input at the wait
             Case{{"2", "2", ""}, Step::change, EXIT_OPERATION_FAILED, denied + wait, 0},
             Case{{"2", "2"}, Step::change, EXIT_OPERATION_FAILED, denied + wait + "\n", 0},
             Case{{"2", "q", "x"}, std::nullopt, EXIT_OK, "", 1},
             Case{{"2"}, std::nullopt, EXIT_END_OF_INPUT, "\n", 0},
         }) {
        FakeRegistry registry;
        registry.failing_step = c.failing_step;
        registry.failure_class = ErrorClass::access_denied;
        ScriptedConsole console{c.answers};
        console.own_window = true;
        EXPECT_EQ(main(console, registry, [] { return true; }), c.status);
        EXPECT_EQ(console.output, LANGUAGE_PROMPT + EN_MENU + c.after_menu);
        EXPECT_EQ(console.unread(), c.unread);
    }
}

}  // namespace
}  // namespace capsremap::testing
