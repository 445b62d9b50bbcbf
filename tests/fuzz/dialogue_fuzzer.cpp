// Drives a whole run of capsremap with arbitrary input: the first two bytes pick the rights
// answer, whether the console window closes when the run ends, the registry's state and a
// failing step; the rest is what the user types, handed
// over in chunks of a size the input also picks. After every run: it ended with 0, 1 or 2;
// at most one change reached the registry, and only after the menu answer for it; every
// byte printed belongs to a catalogue or prompt text; no handle is left open.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "console/catalogue.h"
#include "console/dialogue.h"
#include "../unit/fakes.h"

namespace capsremap::testing {
namespace {

class FuzzConsole final : public Console {
public:
    FuzzConsole(std::string_view typed, std::size_t chunk, bool own_window)
        : own_window_(own_window), reader_([typed, chunk](std::string& pending) mutable {
              if (typed.empty()) {
                  return false;
              }
              const std::string_view next = typed.substr(0, chunk);
              typed.remove_prefix(next.size());
              pending += next;
              return true;
          }) {}

    void write(std::string_view text) override {
        output += text;
        for (const Language& language : LANG) {
            if (text == language.messages[MessageKey::press_enter_to_exit]) {
                answers_before_wait = answers.size();
            }
        }
    }

    [[nodiscard]] bool closes_at_exit() const override { return own_window_; }

    std::optional<std::string> read_line() override {
        std::optional<std::string> line = reader_.read_line();
        if (line) {
            answers.push_back(*line);
        }
        return line;
    }

    std::string output;
    std::vector<std::string> answers;
    std::optional<std::size_t> answers_before_wait;  // when the press-Enter prompt was shown

private:
    bool own_window_;
    LineReader reader_;
};

[[noreturn]] void fail(const char* what, const std::string& output) {
    std::fprintf(stderr, "%s\n--- output ---\n%s\n---\n", what, output.c_str());
    std::abort();
}

// Everything a run may print: the language prompt, and each catalogue text as printed or as a prompt.
std::vector<std::string> printable_pieces(std::string_view injected_failure) {
    std::vector<std::string> pieces{"\nSelect language\n", "1: 日本語\n", "2: English\n", "> ",
                                    "Invalid choice. Please enter '1' or '2'.\n", "\n"};
    for (const Language& language : LANG) {
        for (std::size_t key = 0; key < MESSAGE_KEY_COUNT; ++key) {
            const auto message = static_cast<MessageKey>(key);
            if (message == MessageKey::select_operation || message == MessageKey::press_enter_to_exit) {
                pieces.emplace_back(language.messages[message]);
            } else if (message == MessageKey::error_generic) {
                for (const std::string_view description : {injected_failure, FakeRegistry::NOT_FOUND}) {
                    pieces.push_back(error_generic(language.messages, description) + "\n");
                }
            } else {
                pieces.push_back(std::string(language.messages[message]) + "\n");
            }
        }
    }
    return pieces;
}

constexpr std::string_view INJECTED_FAILURE = "{e} {0} %s%n \xff";  // braces and format specifiers stay text

void check_output(const std::string& output) {
    static const std::vector<std::string> pieces = printable_pieces(INJECTED_FAILURE);
    for (std::size_t at = 0; at < output.size();) {
        std::size_t longest = 0;
        for (const std::string& piece : pieces) {
            if (piece.size() > longest && output.compare(at, piece.size(), piece) == 0) {
                longest = piece.size();
            }
        }
        if (longest == 0) {
            fail("printed something that is no catalogue or prompt text", output);
        }
        at += longest;
    }
}

// error_permission or error_generic, in either language.
bool printed_an_error(std::string_view output) {
    for (const Language& language : LANG) {
        const std::string_view generic = language.messages[MessageKey::error_generic];
        for (const std::string_view text :
             {language.messages[MessageKey::error_permission], generic.substr(0, generic.find("{e}"))}) {
            if (output.find(text) != std::string_view::npos) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace
}  // namespace capsremap::testing

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace capsremap;
    using namespace capsremap::testing;
    if (size < 2) {
        return 0;
    }
    const std::uint8_t setup = data[0];
    const std::uint8_t state = data[1];
    const bool admin = (setup & 1U) != 0;
    const bool own_window = (setup & 0x40U) != 0;

    FakeRegistry registry;
    if (const unsigned step = (setup >> 1U) & 7U; step <= static_cast<unsigned>(Step::close_root)) {
        registry.failing_step = static_cast<Step>(step);
    }
    registry.failure_class = static_cast<ErrorClass>(((setup >> 4U) & 3U) % 3U);
    registry.failure_description = INJECTED_FAILURE;
    registry.key_exists = (state & 1U) != 0;
    if ((state & 2U) != 0) {
        registry.values["Scancode Map"] = {0x00, 0x01};
    }
    const std::size_t chunk = (state >> 2U) + 1U;

    FuzzConsole console{std::string_view(reinterpret_cast<const char*>(data) + 2, size - 2), chunk, own_window};
    const int status = capsremap::main(console, registry, [admin] { return admin; });

    if (status != EXIT_OK && status != EXIT_NO_RIGHTS && status != EXIT_END_OF_INPUT &&
        status != EXIT_OPERATION_FAILED) {
        fail("unexpected exit status", console.output);
    }
    if ((status == EXIT_OPERATION_FAILED) != printed_an_error(console.output)) {
        fail("exit status 3 without an error printed, or an error printed without it", console.output);
    }
    std::vector<std::string> changes;
    for (const std::string& call : registry.calls) {
        if (call.starts_with("write") || call.starts_with("delete")) {
            changes.push_back(call);
        }
        if (call == "! handle not open") {
            fail("used a handle that was not open", console.output);
        }
    }
    if (changes.size() > 1) {
        fail("more than one change to the registry", console.output);
    }
    // The press-Enter prompt: without rights, or in a window of its own after an operation.
    if (console.answers_before_wait && admin && (!own_window || registry.calls.empty())) {
        fail("waited for Enter after a run that should have ended at once", console.output);
    }
    if (admin && own_window && !registry.calls.empty() && !console.answers_before_wait) {
        fail("an operation's outcome in a window of its own did not wait for Enter", console.output);
    }
    if (!registry.calls.empty()) {
        // A language answer and a menu answer at least; the last one before any wait for Enter
        // asked for this change.
        const std::size_t menu_answers = console.answers_before_wait.value_or(console.answers.size());
        if (!admin || menu_answers < 2 || (status != EXIT_OK && status != EXIT_OPERATION_FAILED)) {
            fail("touched the registry without the menu answer for it", console.output);
        }
        const std::string& menu_answer = console.answers[menu_answers - 1];
        const bool asked = (menu_answer == "1" && (changes.empty() || changes[0] == "write Scancode Map")) ||
                           (menu_answer == "2" && (changes.empty() || changes[0] == "delete Scancode Map"));
        if (!asked) {
            fail("touched the registry without the menu answer for it", console.output);
        }
    }
    if (!registry.open_handles.empty()) {
        fail("left a handle open", console.output);
    }
    check_output(console.output);
    return 0;
}
