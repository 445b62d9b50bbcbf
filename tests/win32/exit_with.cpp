// Stands in for capsremap.exe in the docs' scripts: reads its input to the end, then exits with
// the status written (in decimal, negative ones included) in the file "exit-status" beside it,
// as a run ended by Ctrl+C (-1073741510) or a fast fail (-1073740791) would.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int wmain() {
    char chunk[256];
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), chunk, sizeof chunk, &got, nullptr) != FALSE && got > 0) {
    }
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring file(path, length);
    file.erase(file.find_last_of(L'\\') + 1);
    file += L"exit-status";
    FILE* status_file = _wfopen(file.c_str(), L"r");
    if (status_file == nullptr) {
        std::fputs("exit_with: no exit-status file beside the exe\n", stderr);
        return 125;
    }
    long status = 0;
    const int read = std::fscanf(status_file, "%ld", &status);
    std::fclose(status_file);
    std::puts("exit_with: the stand-in for capsremap.exe");
    std::fflush(stdout);
    ExitProcess(read == 1 ? static_cast<UINT>(status) : 125U);
}
