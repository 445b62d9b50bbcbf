// Leaves its console as a terminal program that ended badly would, then runs a program on that
// console and waits for it:
//   raw_parent.exe PROGRAM
// Input in character mode (no line input, no echo) with virtual terminal input on (keys as escape
// sequences); output with DISABLE_NEWLINE_AUTO_RETURN on (a bare "\n" keeps the column).
// Then prints "modes given back" when the console's modes are the ones it set, or what they are,
// and exits with the program's status.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fputs("usage: raw_parent.exe PROGRAM\n", stderr);
        return 2;
    }
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (GetConsoleMode(input, &mode) == FALSE) {
        std::fputs("standard input is no console\n", stderr);
        return 2;
    }
    const DWORD raw = (mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)) | ENABLE_VIRTUAL_TERMINAL_INPUT;
    if (SetConsoleMode(input, raw) == FALSE) {
        std::fprintf(stderr, "SetConsoleMode on input failed: %lu\n", GetLastError());
        return 2;
    }
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD output_mode = 0;
    if (GetConsoleMode(output, &output_mode) == FALSE ||
        SetConsoleMode(output, output_mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING | DISABLE_NEWLINE_AUTO_RETURN) ==
            FALSE) {
        std::fprintf(stderr, "SetConsoleMode on output failed: %lu\n", GetLastError());
        return 2;
    }
    GetConsoleMode(output, &output_mode);

    std::wstring command = L"\"" + std::wstring(argv[1]) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (CreateProcessW(argv[1], command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process) ==
        FALSE) {
        std::fprintf(stderr, "CreateProcessW failed: %lu\n", GetLastError());
        return 2;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);

    DWORD after = 0;
    DWORD output_after = 0;
    GetConsoleMode(input, &after);
    GetConsoleMode(output, &output_after);
    // Its own line ending: the output mode it left keeps the column at a bare "\n".
    if (after == raw && output_after == output_mode) {
        std::fputs("modes given back\r\n", stdout);
    } else {
        std::printf("input mode 0x%lx, was set to 0x%lx; output mode 0x%lx, was set to 0x%lx\r\n", after, raw,
                    output_after, output_mode);
    }
    std::fflush(stdout);
    return static_cast<int>(status);
}
