// The real console's reads, with ReadConsoleW's answers scripted: Ctrl+C on a Windows console
// ends a read with success, no characters and ERROR_OPERATION_ABORTED (Wine's console does not
// show this: there the process ends before the read returns).
// Runs on: windows, msvc
#include <gtest/gtest.h>

#include <deque>
#include <optional>

#include "platform/console-win32.h"
#include "platform/console.h"

namespace capsremap {
namespace {

struct Read {
    BOOL result;
    std::wstring chars;
    // None: the read leaves the thread's last error as it found it.
    std::optional<DWORD> last_error = ERROR_SUCCESS;
};

struct Script {
    std::deque<Read> reads;
    int calls = 0;

    // What ReadConsoleW answers, one scripted read a call; past the script, a failed read.
    BOOL operator()(wchar_t* buffer, DWORD size, DWORD* got) {
        ++calls;
        if (reads.empty()) {
            *got = 0;
            return FALSE;
        }
        const Read read = reads.front();
        reads.pop_front();
        EXPECT_LE(read.chars.size(), size);
        read.chars.copy(buffer, read.chars.size());
        *got = static_cast<DWORD>(read.chars.size());
        if (read.last_error) {
            SetLastError(*read.last_error);
        }
        return read.result;
    }
};

std::vector<std::string> lines_of(Script& script) {
    LineReader reader{ConsoleInput([&script](wchar_t* buffer, DWORD size, DWORD* got) {
        return script(buffer, size, got);
    })};
    std::vector<std::string> lines;
    while (std::optional<std::string> line = reader.read_line()) {
        lines.push_back(*line);
    }
    return lines;
}

TEST(ConsoleInput, CtrlCIsNoEndOfInput) {
    // Ctrl+C, twice, then an answer: the reads go on and the answer is the first line.
    Script script{{{TRUE, L"", ERROR_OPERATION_ABORTED}, {TRUE, L"", ERROR_OPERATION_ABORTED}, {TRUE, L"2\r\n"}}};
    EXPECT_EQ(lines_of(script), std::vector<std::string>{"2"});
    EXPECT_EQ(script.calls, 4);
}

TEST(ConsoleInput, AnEmptyOrFailedReadIsTheEnd) {
    for (Read end : {Read{TRUE, L""}, Read{FALSE, L"", ERROR_INVALID_HANDLE}, Read{FALSE, L"", ERROR_OPERATION_ABORTED}}) {
        Script script{{{TRUE, L"1\r\n"}, end, {TRUE, L"2\r\n"}}};
        EXPECT_EQ(lines_of(script), std::vector<std::string>{"1"}) << "result " << end.result << ", error "
                                                                   << end.last_error.value_or(0);
    }
}

TEST(ConsoleInput, AnEarlierCtrlCIsNotTakenForTheNextEmptyRead) {
    // An empty read that sets no error of its own after a Ctrl+C is the end of input, not a
    // second Ctrl+C: the aborted read's error must not linger.
    Script script{{{TRUE, L"", ERROR_OPERATION_ABORTED}, {TRUE, L"", std::nullopt}, {TRUE, L"2\r\n"}}};
    EXPECT_EQ(lines_of(script), std::vector<std::string>{});
}

TEST(ConsoleInput, ASurrogatePairSplitBetweenReadsIsOneCharacter) {
    Script script{{{TRUE, L"\xD83D"}, {TRUE, L"\xDE00\r\n"}}};
    EXPECT_EQ(lines_of(script), std::vector<std::string>{"\U0001F600"});
}

// The console's input mode as a parent left it (character mode with virtual terminal input), and
// every mode capsremap sets on it.
struct ModeLog {
    static constexpr DWORD RAW = ENABLE_PROCESSED_INPUT | ENABLE_VIRTUAL_TERMINAL_INPUT;
    static constexpr DWORD READING = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT;
    DWORD mode = RAW;
    std::vector<DWORD> set;
    bool console = true;

    InputModes modes() {
        return InputModes(
            [this](DWORD* got) {
                *got = mode;
                return console;
            },
            [this](DWORD to) {
                mode = to;
                set.push_back(to);
            });
    }
};

TEST(InputModes, EachReadHasLineInputAndThenTheParentsMode) {
    ModeLog log;
    InputModes modes = log.modes();
    modes.enter();
    EXPECT_EQ(log.mode, ModeLog::READING);
    modes.leave();
    EXPECT_EQ(log.set, (std::vector<DWORD>{ModeLog::READING, ModeLog::RAW}));
}

TEST(InputModes, GivingTheModeBackKeepsTheReadsLastError) {
    // Ctrl+C ends a read with ERROR_OPERATION_ABORTED, which the console input looks at after the
    // mode is given back; setting the mode (a console that went away, say) must not replace it.
    ModeLog log;
    InputModes modes(
        [&log](DWORD* got) {
            *got = log.mode;
            return true;
        },
        [&log](DWORD to) {
            log.mode = to;
            SetLastError(ERROR_INVALID_HANDLE);
        });
    modes.enter();
    SetLastError(ERROR_OPERATION_ABORTED);  // the read's
    modes.leave();
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    EXPECT_EQ(log.mode, ModeLog::RAW);
}

TEST(InputModes, AConsoleEventGivesTheParentsModeBackForGood) {
    // Ctrl+C during a read: the handler gives the mode back on its thread while the read ends
    // with ERROR_OPERATION_ABORTED and the next read starts; the process then ends in that read.
    ModeLog log;
    InputModes modes = log.modes();
    modes.enter();
    modes.ending();
    EXPECT_EQ(log.mode, ModeLog::RAW);
    modes.leave();
    modes.enter();
    EXPECT_EQ(log.mode, ModeLog::RAW) << "a read after the event changed the mode again";
    EXPECT_EQ(log.set, (std::vector<DWORD>{ModeLog::READING, ModeLog::RAW}));
}

TEST(InputModes, AnEventBetweenReadsAndANonConsoleChangeNothing) {
    ModeLog between;
    InputModes modes = between.modes();
    modes.enter();
    modes.leave();
    modes.ending();  // no read is running: nothing to give back
    EXPECT_EQ(between.set, (std::vector<DWORD>{ModeLog::READING, ModeLog::RAW}));

    ModeLog redirected;
    redirected.console = false;
    InputModes none = redirected.modes();
    none.enter();
    none.leave();
    none.ending();
    EXPECT_TRUE(redirected.set.empty());
}

}  // namespace
}  // namespace capsremap
