// Leaves its console as a terminal program that ended badly would, then runs a program on that
// console and waits for it:
//   raw_parent.exe [--watch | --ctrl-c] PROGRAM [ARGUMENTS...]
// Input in character mode (no line input, no echo) with virtual terminal input on (keys as escape
// sequences); output with DISABLE_NEWLINE_AUTO_RETURN on (a bare "\n" keeps the column).
// --watch: while the program runs, the console's input mode is watched (it is the console's, shared
// by every process on it); the first time the program changes it, one line says whether it reads
// with line input, echo and processed input on and virtual terminal input off, on a line of its own.
// --ctrl-c: the same, then Ctrl+C is raised on the console while the program reads (raw_parent
// itself ignores it), as a user's Ctrl+C at the prompt would be.
// Then prints "modes given back" when the console's modes are the ones it set, or what they are
// and "not given back", and exits with the program's status. Exit status 2 (usage) or 1 (a failed
// call, with the Win32 code on stderr) when it cannot get that far.
#include <windows.h>

#include <cstdio>
#include <string>

#include "command_line.h"
#include "console_modes.h"
#include "helper_status.h"
#include "platform/handles-win32.h"

namespace {

using capsremap::testing::helper_status::fail;
namespace helper_status = capsremap::testing::helper_status;

// raw_parent stays to tell what it saw, whatever the console's events do to the program.
BOOL WINAPI stay(DWORD /*event*/) { return TRUE; }

// Waits for the program to end, watching the input mode until the program first changes it; then
// reports the mode it reads with and, if asked, raises Ctrl+C. The mode is read once more after
// the program's end: a program that set it and ended at once left it so.
void watch(HANDLE input, HANDLE program, DWORD raw, bool ctrl_c) {
    for (;;) {
        // The mode is polled: no event tells of its change.
        const bool ended = WaitForSingleObject(program, 10) != WAIT_TIMEOUT;
        DWORD mode = raw;
        GetConsoleMode(input, &mode);
        if (mode != raw) {
            if (capsremap::testing::reads_lines(mode)) {
                std::fputs("\r\nreading with line input, echo and no virtual terminal input\r\n", stdout);
            } else {
                std::printf("\r\nreading in input mode 0x%lx\r\n", mode);
            }
            std::fflush(stdout);
            if (ctrl_c && GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) == FALSE) {
                fail("GenerateConsoleCtrlEvent");
            }
            return;
        }
        if (ended) {
            return;
        }
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    int first = 1;
    const std::wstring option = argc > 1 ? argv[1] : L"";
    const bool watching = option == L"--watch" || option == L"--ctrl-c";
    if (watching) {
        ++first;
    }
    if (argc <= first) {
        std::fputs("usage: raw_parent.exe [--watch | --ctrl-c] PROGRAM [ARGUMENTS...]\n", stderr);
        return helper_status::USAGE;
    }
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (GetConsoleMode(input, &mode) == FALSE) {
        return fail("GetConsoleMode on standard input (is it a console?)");
    }
    const DWORD raw = capsremap::testing::raw_input_mode(mode);
    if (SetConsoleMode(input, raw) == FALSE) {
        return fail("SetConsoleMode on standard input");
    }
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD output_mode = 0;
    if (GetConsoleMode(output, &output_mode) == FALSE ||
        SetConsoleMode(output, capsremap::testing::raw_output_mode(output_mode)) == FALSE) {
        return fail("SetConsoleMode on standard output");
    }
    GetConsoleMode(output, &output_mode);
    SetConsoleCtrlHandler(stay, TRUE);

    std::wstring command = capsremap::testing::command_line(argv, first, argc);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (CreateProcessW(argv[first], command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started) ==
        FALSE) {
        return fail("CreateProcessW");
    }
    const capsremap::unique_process_information program(started);
    if (watching) {
        watch(input, program.process.get(), raw, option == L"--ctrl-c");
    }
    WaitForSingleObject(program.process.get(), INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(program.process.get(), &status);

    DWORD after = 0;
    DWORD output_after = 0;
    GetConsoleMode(input, &after);
    GetConsoleMode(output, &output_after);
    // Its own line ending: the output mode it left keeps the column at a bare "\n".
    if (capsremap::testing::modes_given_back(after, raw, output_after, output_mode)) {
        std::fputs("modes given back\r\n", stdout);
    } else {
        std::printf("input mode 0x%lx, was set to 0x%lx; output mode 0x%lx, was set to 0x%lx: not given back\r\n",
                    after, raw, output_after, output_mode);
    }
    std::fflush(stdout);
    return static_cast<int>(status);
}
