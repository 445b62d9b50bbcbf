// Leaves its console in character mode (no line input, no echo), as a program that set raw mode
// and ended without restoring it would, then runs a program on that console and waits for it:
//   raw_parent.exe PROGRAM
// Then prints "input mode given back" when the console's input mode is the one it set, or both
// modes, and exits with the program's status.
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
    const DWORD raw = mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT);
    if (SetConsoleMode(input, raw) == FALSE) {
        std::fprintf(stderr, "SetConsoleMode failed: %lu\n", GetLastError());
        return 2;
    }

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
    GetConsoleMode(input, &after);
    if (after == raw) {
        std::puts("input mode given back");
    } else {
        std::printf("input mode 0x%lx, was set to 0x%lx\n", after, raw);
    }
    std::fflush(stdout);
    return static_cast<int>(status);
}
