// A relay between a pseudo console and a terminal that the caller draws:
//   pseudo_console.exe [--shim SHIM] [--seconds N] -- PROGRAM [ARGUMENTS...]
// starts PROGRAM in a new pseudo console of 120 by 50 cells. Whatever the console host writes goes
// out on standard output as it comes, byte for byte; whatever comes on standard input goes into
// the console's input, byte for byte: typed keys, and a terminal's answers to the host's queries
// (device attributes, the cursor's position). It decides nothing about the screen.
// Once the program has ended, "exit STATUS" goes to standard error and the pseudo console is
// closed; the relay ends when the host's output has ended too, or when its own input ends (the
// caller is done; Wine's host never closes its output), or after N seconds in all (default 120).
// Exit status 0; 1 when a step failed (the step and Windows' error on stderr) or the time ran out;
// 2 for a usage error.
//
// --shim: Wine gives a program started in a pseudo console no console on its standard handles.
// The shim (pseudo_console_shim.exe, Wine only) opens CONIN$ and CONOUT$, starts the program with
// them, writes its process id into a file and ends; the relay then waits for that process.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "command_line.h"
#include "helper_status.h"
#include "platform/handles-win32.h"

namespace {

using capsremap::unique_file;
using capsremap::unique_handle;
namespace status = capsremap::testing::helper_status;
constexpr SHORT WIDTH = 120;
constexpr SHORT HEIGHT = 50;

[[noreturn]] void end(int code) {
    std::fflush(stderr);
    ExitProcess(static_cast<UINT>(code));
}

[[noreturn]] void fail(const char* step) {
    status::fail(step);
    end(status::FAILED);
}

// Copies `from` to `to` until `from` ends, then sets `ended`; stops without it where `to` is gone
// (Wine's host ends when Ctrl+C is typed: the program's end and the output's come all the same).
// Each direction on a thread of its own, since a full pipe would stop the console host and the
// program; only the main thread ends the relay, once the program's status is told.
void copy(HANDLE from, HANDLE to, HANDLE ended) {
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(from, chunk, sizeof chunk, &got, nullptr) != FALSE && got > 0) {
        DWORD written = 0;
        if (WriteFile(to, chunk, got, &written, nullptr) == FALSE || written != got) {
            return;
        }
    }
    SetEvent(ended);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::wstring shim;
    DWORD seconds = 120;
    int at = 1;
    for (; at + 1 < argc && std::wstring(argv[at]) != L"--"; at += 2) {
        const std::wstring option = argv[at];
        if (option == L"--shim") {
            shim = argv[at + 1];
        } else if (option == L"--seconds") {
            seconds = static_cast<DWORD>(std::wcstoul(argv[at + 1], nullptr, 10));
        } else {
            break;
        }
    }
    if (at + 1 >= argc || std::wstring(argv[at]) != L"--") {
        std::fputs("usage: pseudo_console.exe [--shim SHIM] [--seconds N] -- PROGRAM [ARGUMENTS...]\n", stderr);
        return status::USAGE;
    }
    std::wstring command;
    std::wstring pid_file;
    if (!shim.empty()) {
        wchar_t folder[MAX_PATH];
        wchar_t file[MAX_PATH];
        GetTempPathW(MAX_PATH, folder);
        GetTempFileNameW(folder, L"pid", 0, file);
        pid_file = file;
        command = capsremap::testing::quoted(shim) + L' ' + capsremap::testing::quoted(pid_file) + L' ';
    }
    command += capsremap::testing::command_line(argv, at + 1, argc);

    HANDLE input_read = nullptr;
    HANDLE input_write = nullptr;
    HANDLE output_read = nullptr;
    HANDLE output_write = nullptr;
    if (CreatePipe(&input_read, &input_write, nullptr, 0) == FALSE ||
        CreatePipe(&output_read, &output_write, nullptr, 0) == FALSE) {
        fail("CreatePipe");
    }
    unique_handle console_input(input_read);
    unique_handle console_output(output_write);
    // The relay's own ends, which the copying threads use until ExitProcess ends the relay.
    const unique_handle typed(input_write);
    const unique_handle shown(output_read);
    HPCON console = nullptr;
    if (FAILED(CreatePseudoConsole(COORD{WIDTH, HEIGHT}, input_read, output_write, 0, &console))) {
        fail("CreatePseudoConsole");
    }
    // The host holds its own copies: ours would keep the output open after the host has ended.
    console_input.reset();
    console_output.reset();
    const unique_handle output_ended(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const unique_handle input_ended(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!output_ended || !input_ended) {
        fail("CreateEventW");
    }
    std::thread(copy, shown.get(), GetStdHandle(STD_OUTPUT_HANDLE), output_ended.get()).detach();

    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> attributes(size);
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    // With the relay's own handles redirected, a child without these NULL handles would get
    // copies of them instead of the pseudo console.
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    if (InitializeProcThreadAttributeList(startup.lpAttributeList, 1, 0, &size) == FALSE ||
        UpdateProcThreadAttribute(startup.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE, console,
                                  sizeof console, nullptr, nullptr) == FALSE) {
        fail("the pseudo console attribute");
    }
    // A parent that ignores Ctrl+C (a service, a CI agent, a process group of its own) passes that
    // on: the program would then never see the Ctrl+C typed into its console.
    SetConsoleCtrlHandler(nullptr, FALSE);
    PROCESS_INFORMATION started{};
    if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, EXTENDED_STARTUPINFO_PRESENT, nullptr,
                       nullptr, &startup.StartupInfo, &started) == FALSE) {
        fail("CreateProcessW");
    }
    DeleteProcThreadAttributeList(startup.lpAttributeList);
    capsremap::unique_process_information process(started);
    std::thread(copy, GetStdHandle(STD_INPUT_HANDLE), typed.get(), input_ended.get()).detach();

    const ULONGLONG deadline = GetTickCount64() + ULONGLONG{seconds} * 1000;
    const auto left = [&] {
        const ULONGLONG now = GetTickCount64();
        return static_cast<DWORD>(now < deadline ? deadline - now : 0);
    };
    unique_handle program(process.process.release());
    if (!pid_file.empty()) {
        // The shim has ended: the program it started, by the id it wrote, is the one to wait for.
        if (WaitForSingleObject(program.get(), left()) != WAIT_OBJECT_0) {
            fail("waiting for the shim's end");
        }
        const unique_file file(
            CreateFileW(pid_file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        char text[32] = {};
        DWORD got = 0;
        const bool read = file && ReadFile(file.get(), text, sizeof text - 1, &got, nullptr) != FALSE && got > 0;
        DeleteFileW(pid_file.c_str());
        const auto pid = static_cast<DWORD>(std::strtoul(text, nullptr, 10));
        program.reset(read ? OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid) : nullptr);
        if (!program) {
            fail("opening the program the shim started");
        }
    }
    // The caller may be done before the program is: its input ends the relay, and the console.
    const HANDLE program_or_caller[] = {program.get(), input_ended.get()};
    const DWORD came = WaitForMultipleObjects(2, program_or_caller, FALSE, left());
    if (came == WAIT_OBJECT_0 + 1) {
        end(status::OK);
    }
    if (came != WAIT_OBJECT_0) {
        fail("waiting for the program's end");
    }
    DWORD exit_status = 0;
    GetExitCodeProcess(program.get(), &exit_status);
    std::fprintf(stderr, "exit %lu\n", exit_status);
    std::fflush(stderr);
    ClosePseudoConsole(console);  // the output ends once the host has written all of it
    const HANDLE output_or_caller[] = {output_ended.get(), input_ended.get()};
    if (WaitForMultipleObjects(2, output_or_caller, FALSE, left()) == WAIT_TIMEOUT) {
        fail("waiting for the end of the output or of the input");
    }
    end(status::OK);
}
