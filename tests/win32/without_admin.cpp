// Runs a program with this process's own token, restricted so that BUILTIN\Administrators is a
// deny-only group: the program's IsUserAnAdmin then says no, even on an elevated machine.
//   without_admin.exe PROGRAM [ARGUMENTS...]
// Standard input, output and error pass through; the exit status is the program's, or 125 with a
// line on stderr when it could not be started. A restricted copy of one's own primary token needs
// no privilege for CreateProcessAsUserW.
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>

#include "../command_line.h"
#include <type_traits>

namespace {

struct handle_close {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using unique_handle = std::unique_ptr<std::remove_pointer_t<HANDLE>, handle_close>;

constexpr int NOT_STARTED = 125;

int fail(const char* step) {
    std::fprintf(stderr, "without_admin: %s failed with error %lu\n", step, GetLastError());
    return NOT_STARTED;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fputs("usage: without_admin.exe PROGRAM [ARGUMENTS...]\n", stderr);
        return NOT_STARTED;
    }
    HANDLE own = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY | TOKEN_ASSIGN_PRIMARY, &own) == FALSE) {
        return fail("OpenProcessToken");
    }
    const unique_handle token(own);
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD sid_size = sizeof sid;
    if (CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &sid_size) == FALSE) {
        return fail("CreateWellKnownSid");
    }
    SID_AND_ATTRIBUTES administrators{sid, 0};
    HANDLE made = nullptr;
    if (CreateRestrictedToken(token.get(), 0, 1, &administrators, 0, nullptr, 0, nullptr, &made) == FALSE) {
        return fail("CreateRestrictedToken");
    }
    const unique_handle restricted(made);

    std::wstring command = capsremap::testing::command_line(argv, 1, argc);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    // Inherited handles pass on only when they are marked inheritable here too.
    for (HANDLE stream : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
        SetHandleInformation(stream, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    PROCESS_INFORMATION process{};
    if (CreateProcessAsUserW(restricted.get(), argv[1], command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                             &startup, &process) == FALSE) {
        return fail("CreateProcessAsUserW");
    }
    const unique_handle thread(process.hThread);
    const unique_handle child(process.hProcess);
    WaitForSingleObject(child.get(), INFINITE);
    DWORD status = NOT_STARTED;
    if (GetExitCodeProcess(child.get(), &status) == FALSE) {
        return fail("GetExitCodeProcess");
    }
    return static_cast<int>(status);
}
