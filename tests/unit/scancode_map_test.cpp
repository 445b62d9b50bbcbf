// The two operations on the scan-code map against an in-memory registry that can fail any step.
// Runs on: native, sanitize, windows, msvc
#include <gtest/gtest.h>

#include <tuple>

#include "console/catalogue.h"
#include "fakes.h"
#include "keymap/scancode_map.h"
#include "transcripts.h"

namespace capsremap::testing {
namespace {

const Bytes CAPS_AS_CTRL{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00,
                         0x00, 0x00, 0x1D, 0x00, 0x3A, 0x00, 0x00, 0x00, 0x00, 0x00};
// Caps Lock -> left Ctrl and Scroll Lock -> nothing, as another tool may have left it.
const Bytes LONGER_MAP{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x1D, 0x00,
                       0x3A, 0x00, 0x00, 0x00, 0x46, 0x00, 0x00, 0x00, 0x00, 0x00};

const MessageTable& english = messages_for("en");

std::string lines(std::initializer_list<std::string_view> texts) {
    std::string out;
    for (std::string_view text : texts) {
        out += text;
        out += '\n';
    }
    return out;
}

struct OperationRun {
    std::string output;
    std::vector<std::string> calls;
    Outcome outcome;
};

enum class Operation { enable, reset };

void PrintTo(Operation operation, std::ostream* out) { *out << (operation == Operation::enable ? "enable" : "reset"); }

OperationRun run(Operation operation, FakeRegistry& registry) {
    ScriptedConsole console{{}};
    const Outcome outcome = operation == Operation::enable ? set_caps_as_ctrl(english, console, registry)
                                                           : reset_keymap(english, console, registry);
    EXPECT_TRUE(registry.open_handles.empty()) << "a handle was left open";
    return {console.output, registry.calls, outcome};
}

TEST(ScancodeMap, IsTheTwentyBytesOfCapsLockAsLeftCtrl) {
    EXPECT_EQ(Bytes(scancode_map.begin(), scancode_map.end()), CAPS_AS_CTRL);
}

TEST(SetCapsAsCtrl, CreatesTheValueAndClosesKeyThenRoot) {
    FakeRegistry registry;
    const OperationRun result = run(Operation::enable, registry);
    EXPECT_EQ(result.output, lines({english[MessageKey::success_assigned], english[MessageKey::reboot_required]}));
    EXPECT_EQ(result.outcome, Outcome::done);
    EXPECT_EQ(registry.values, (std::map<std::string, Bytes>{{"Scancode Map", CAPS_AS_CTRL}}));
    EXPECT_EQ(result.calls, (std::vector<std::string>{"connect", R"(open SYSTEM\CurrentControlSet\Control\Keyboard Layout)",
                                                      "write Scancode Map", "close key", "close root"}));
}

TEST(SetCapsAsCtrl, ReplacesALongerMapAndLeavesOtherValuesAlone) {
    FakeRegistry registry;
    registry.values = {{"Scancode Map", LONGER_MAP}, {"Layout Hotkey", {0x31}}};
    run(Operation::enable, registry);
    EXPECT_EQ(registry.values, (std::map<std::string, Bytes>{{"Scancode Map", CAPS_AS_CTRL}, {"Layout Hotkey", {0x31}}}));
}

TEST(SetCapsAsCtrl, TwiceGivesTheSameValueAndTheSameLines) {
    FakeRegistry registry;
    const std::string first = run(Operation::enable, registry).output;
    EXPECT_EQ(run(Operation::enable, registry).output, first);
    EXPECT_EQ(registry.values.at("Scancode Map"), CAPS_AS_CTRL);
}

TEST(SetCapsAsCtrl, MissingKeyIsAGenericErrorWithItsDescription) {
    FakeRegistry registry;
    registry.key_exists = false;
    EXPECT_EQ(run(Operation::enable, registry).output,
              failed(texts::EN, FakeRegistry::NOT_FOUND));
    EXPECT_TRUE(registry.values.empty());
}

TEST(ResetKeymap, DeletesTheValueAndLeavesOtherValuesAlone) {
    FakeRegistry registry;
    registry.values = {{"Scancode Map", LONGER_MAP}, {"Layout Hotkey", {0x31}}};
    const OperationRun result = run(Operation::reset, registry);
    EXPECT_EQ(result.output, lines({english[MessageKey::success_reset], english[MessageKey::reboot_required]}));
    EXPECT_EQ(result.outcome, Outcome::done);
    EXPECT_EQ(registry.values, (std::map<std::string, Bytes>{{"Layout Hotkey", {0x31}}}));
    EXPECT_EQ(result.calls.back(), "close root");
}

TEST(ResetKeymap, AbsentValueOrMissingKeyIsAlreadyResetAndDone) {
    for (const bool key_exists : {true, false}) {
        FakeRegistry registry;
        registry.key_exists = key_exists;
        const OperationRun result = run(Operation::reset, registry);
        EXPECT_EQ(result.output, lines({english[MessageKey::info_already_reset]})) << "key exists: " << key_exists;
        EXPECT_EQ(result.outcome, Outcome::done) << "key exists: " << key_exists;
    }
}

TEST(ResetKeymap, TwiceGivesSuccessThenAlreadyReset) {
    FakeRegistry registry;
    registry.values = {{"Scancode Map", CAPS_AS_CTRL}};
    EXPECT_EQ(run(Operation::reset, registry).output,
              lines({english[MessageKey::success_reset], english[MessageKey::reboot_required]}));
    EXPECT_EQ(run(Operation::reset, registry).output, lines({english[MessageKey::info_already_reset]}));
}

TEST(ErrorGeneric, ShowsADescriptionWithBracesUnchanged) {
    FakeRegistry registry;
    registry.failing_step = Step::change;
    registry.failure_description = "odd {e} {0} %s {{}} text";
    const OperationRun result = run(Operation::enable, registry);
    EXPECT_EQ(result.output, failed(texts::EN, "odd {e} {0} %s {{}} text"));
    EXPECT_EQ(result.outcome, Outcome::failed);
}

TEST(ErrorGeneric, AnyOtherExceptionIsOneMessageToo) {
    FakeRegistry registry;
    registry.failing_step = Step::change;
    registry.fail_with_other_exception = true;
    registry.failure_description = "text too long to convert";
    const OperationRun result = run(Operation::reset, registry);
    EXPECT_EQ(result.output, failed(texts::EN, "text too long to convert"));
    EXPECT_EQ(result.outcome, Outcome::failed);
}

// Every step failing with every class: one message by class, success lines only when the change was
// made, failed whenever an error was printed (after the success lines too), the handles that were
// opened all closed, key before root.
class FailingStep : public ::testing::TestWithParam<std::tuple<Operation, Step, ErrorClass>> {};

TEST_P(FailingStep, PrintsOneMessageAndClosesWhatWasOpened) {
    const auto [operation, step, error_class] = GetParam();
    FakeRegistry registry;
    registry.values = {{"Scancode Map", LONGER_MAP}};
    registry.failing_step = step;
    registry.failure_class = error_class;

    const OperationRun result = run(operation, registry);

    std::string failure_line;
    switch (error_class) {
    case ErrorClass::access_denied:
        failure_line = english[MessageKey::error_permission];
        break;
    case ErrorClass::not_found:
        failure_line = operation == Operation::reset ? std::string(english[MessageKey::info_already_reset])
                                                     : error_generic(english, registry.failure_description);
        break;
    case ErrorClass::other:
        failure_line = error_generic(english, registry.failure_description);
        break;
    }
    const bool changed = step == Step::close_key || step == Step::close_root;
    const MessageKey success = operation == Operation::enable ? MessageKey::success_assigned : MessageKey::success_reset;
    const std::string expected = changed ? lines({english[success], english[MessageKey::reboot_required], failure_line})
                                         : lines({failure_line});
    EXPECT_EQ(result.output, expected);
    EXPECT_EQ(result.outcome, failure_line == english[MessageKey::info_already_reset] ? Outcome::done : Outcome::failed);

    if (!changed) {
        EXPECT_EQ(registry.values.at("Scancode Map"), LONGER_MAP) << "the value changed on a failed step";
    } else {
        EXPECT_EQ(registry.values.count("Scancode Map"), operation == Operation::enable ? 1U : 0U);
    }

    std::vector<std::string> closes;
    for (const std::string& call : result.calls) {
        if (call.rfind("close", 0) == 0) {
            closes.push_back(call);
        }
    }
    std::vector<std::string> expected_closes;
    if (step != Step::connect) {
        if (step != Step::open) {
            expected_closes.emplace_back("close key");
        }
        expected_closes.emplace_back("close root");
    }
    EXPECT_EQ(closes, expected_closes);
    EXPECT_EQ(std::count(result.calls.begin(), result.calls.end(), "! handle not open"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    EveryStepAndClass, FailingStep,
    ::testing::Combine(::testing::Values(Operation::enable, Operation::reset),
                       ::testing::Values(Step::connect, Step::open, Step::change, Step::close_key, Step::close_root),
                       ::testing::Values(ErrorClass::access_denied, ErrorClass::not_found, ErrorClass::other)));

}  // namespace
}  // namespace capsremap::testing
