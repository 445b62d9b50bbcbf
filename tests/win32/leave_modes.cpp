// A program that ends badly for its console: it sets the console's modes and leaves them so, the
// fault that raw_parent's verdicts must catch where capsremap does not make it.
//   leave_modes.exe INPUT [OUTPUT]
// INPUT and OUTPUT are modes in hex (0x1F7), or "-" to leave that one as it is. Exit status 0; 2
// for a usage error, 1 when a mode cannot be set.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "helper_status.h"

namespace {

namespace status = capsremap::testing::helper_status;

// Sets the mode of the console handle `which` unless `mode` is "-"; false on a bad mode or a failed call.
bool set_mode(DWORD which, const wchar_t* mode) {
    if (std::wcscmp(mode, L"-") == 0) {
        return true;
    }
    wchar_t* end = nullptr;
    const unsigned long value = std::wcstoul(mode, &end, 16);
    if (end == mode || *end != L'\0') {
        return false;
    }
    if (SetConsoleMode(GetStdHandle(which), static_cast<DWORD>(value)) == FALSE) {
        status::fail("SetConsoleMode");
        return false;
    }
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2 || argc > 3) {
        std::fputs("usage: leave_modes.exe INPUT [OUTPUT]\n", stderr);
        return status::USAGE;
    }
    if (!set_mode(STD_INPUT_HANDLE, argv[1]) || (argc == 3 && !set_mode(STD_OUTPUT_HANDLE, argv[2]))) {
        return status::FAILED;
    }
    return status::OK;
}
