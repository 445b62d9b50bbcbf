// Stands in for capsremap.exe in the fleet kit's scripts, and for the programs they run where one
// is planted under a program's name: adds a line to the file "ran" beside it, reads its input to
// the end, then exits with the status written (in decimal, negative ones included) in the file
// "exit-status" beside it, as a run ended by Ctrl+C (-1073741510) or a fast fail (-1073740791)
// would. Without that file it exits with 125 and a line on stderr.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "helper_status.h"
#include "platform/handles-win32.h"

int wmain() {
    namespace status = capsremap::testing::helper_status;
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    const std::wstring folder = std::wstring(path, length).substr(0, std::wstring(path, length).find_last_of(L'\\') + 1);
    // Seen even where its output goes nowhere (>nul).
    const capsremap::unique_file ran(CreateFileW((folder + L"ran").c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                 nullptr, OPEN_ALWAYS, 0, nullptr));
    DWORD written = 0;
    if (!ran || WriteFile(ran.get(), "ran\r\n", 5, &written, nullptr) == FALSE) {
        status::fail("writing the file ran beside the exe");
        return status::NOT_STARTED;
    }
    char chunk[256];
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), chunk, sizeof chunk, &got, nullptr) != FALSE && got > 0) {
    }
    const std::wstring file = folder + L"exit-status";
    const capsremap::unique_file status_file(
        CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    char text[32] = {};
    if (!status_file || ReadFile(status_file.get(), text, sizeof text - 1, &got, nullptr) == FALSE || got == 0) {
        status::fail("reading the exit-status file beside the exe");
        return status::NOT_STARTED;
    }
    std::puts("exit_with: the stand-in for capsremap.exe");
    std::fflush(stdout);
    ExitProcess(static_cast<UINT>(std::strtol(text, nullptr, 10)));
}
