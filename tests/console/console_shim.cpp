// Under Wine, a program started in a pseudo console gets no console on its standard handles;
// this shim, started there in its place, gives it one:
//   console_shim.exe PID_FILE PROGRAM [ARGUMENTS...]
// It opens CONIN$ and CONOUT$, starts PROGRAM with them as its standard handles, writes PROGRAM's
// process id into PID_FILE and ends at once, so that PROGRAM is then the console's only process,
// as a program that Explorer starts is. Exit status 0, or 125 when PROGRAM could not be started.
#include <windows.h>

#include <string>

#include "../command_line.h"

namespace {

constexpr int NOT_STARTED = 125;

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        return NOT_STARTED;
    }
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                               OPEN_EXISTING, 0, nullptr);
    HANDLE output = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                &inheritable, OPEN_EXISTING, 0, nullptr);
    if (input == INVALID_HANDLE_VALUE || output == INVALID_HANDLE_VALUE) {
        return NOT_STARTED;
    }
    std::wstring command = capsremap::testing::command_line(argv, 2, argc);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION process{};
    if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process) ==
        FALSE) {
        return NOT_STARTED;
    }
    const std::string pid = std::to_string(process.dwProcessId);
    HANDLE file = CreateFileW(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    const bool told = file != INVALID_HANDLE_VALUE &&
                      WriteFile(file, pid.data(), static_cast<DWORD>(pid.size()), &written, nullptr) != FALSE;
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CloseHandle(input);
    CloseHandle(output);
    return told ? 0 : NOT_STARTED;
}
