// What the Windows test helpers give a program they start: their own standard handles.
#pragma once

#include <windows.h>

namespace capsremap::testing {

// Start-up information that hands a child this process's standard input, output and error.
// Inherited handles pass on only when they are marked inheritable here too, so they are marked.
inline STARTUPINFOW with_standard_handles() {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    for (HANDLE stream : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
        SetHandleInformation(stream, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    return startup;
}

}  // namespace capsremap::testing
