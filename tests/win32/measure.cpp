// What Windows tells of a program's process, for the checks that only the Windows legs can make:
//   measure.exe peak-memory FILE PROGRAM [ARGUMENTS...]
//       runs PROGRAM with this helper's standard input, output and error, waits for its end, writes
//       the peak of its working set in KiB (GetProcessMemoryInfo) into FILE, and exits with its
//       status (125, with a line on stderr, when it could not be started or measured)
//   measure.exe machine LEG PROGRAM
//       starts PROGRAM suspended, prints the machine Windows runs its process as and the PC's own,
//       and ends it; exit status 0 when they are what the leg LEG (x64, arm64) expects (machine.h),
//       1 with what is wrong on stderr otherwise
#include <windows.h>

#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "command_line.h"
#include "helper_status.h"
#include "machine.h"
#include "platform/handles-win32.h"
#include "platform/system-dll-win32.h"
#include "platform/wide-win32.h"
#include "standard_handles.h"

namespace {

namespace status = capsremap::testing::helper_status;

int not_started(const char* step) {
    status::fail(step);
    return status::NOT_STARTED;
}

// PROGRAM and its arguments, argv[first] on, started with this helper's standard handles.
bool start(wchar_t** argv, int first, int argc, DWORD flags, capsremap::unique_process_information& child) {
    std::wstring command = capsremap::testing::command_line(argv, first, argc);
    STARTUPINFOW startup = capsremap::testing::with_standard_handles();
    PROCESS_INFORMATION started{};
    if (CreateProcessW(argv[first], command.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &startup,
                       &started) == FALSE) {
        return false;
    }
    child = capsremap::unique_process_information(started);
    return true;
}

// The peak of the working set so far: Windows keeps it when the process ends; Wine tells it only
// while the process runs, and 0 once it has ended.
SIZE_T peak_of(HANDLE process) {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    return GetProcessMemoryInfo(process, &counters, sizeof counters) != FALSE ? counters.PeakWorkingSetSize : 0;
}

int peak_memory(const wchar_t* file, wchar_t** argv, int first, int argc) {
    capsremap::unique_process_information child;
    if (!start(argv, first, argc, 0, child)) {
        return not_started("CreateProcessW");
    }
    SIZE_T peak = 0;
    while (WaitForSingleObject(child.process.get(), 20) == WAIT_TIMEOUT) {
        peak = std::max(peak, peak_of(child.process.get()));
    }
    peak = std::max(peak, peak_of(child.process.get()));
    DWORD exit_status = status::NOT_STARTED;
    if (GetExitCodeProcess(child.process.get(), &exit_status) == FALSE) {
        return not_started("GetExitCodeProcess");
    }
    if (peak == 0) {
        std::fputs("measure: Windows told no working set of the program\n", stderr);
        return status::NOT_STARTED;
    }
    const capsremap::unique_file out(CreateFileW(file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    const std::string kib = std::to_string(peak / 1024) + "\n";
    DWORD written = 0;
    if (!out || WriteFile(out.get(), kib.data(), static_cast<DWORD>(kib.size()), &written, nullptr) == FALSE) {
        return not_started("writing the peak");
    }
    return static_cast<int>(exit_status);
}

// The machine Windows runs `process` as: GetProcessInformation tells it from Windows 11 on (an x64
// program under emulation on Arm64 is x64 there, where IsWow64Process2 says only that it is no
// WOW64 guest); where the call is missing (Windows 10, Wine), a process that is no WOW64 guest is
// taken to run as the PC's own machine.
bool process_machine(HANDLE process, USHORT native, USHORT wow64, USHORT& machine) {
    using GetInformation = BOOL(WINAPI*)(HANDLE, PROCESS_INFORMATION_CLASS, LPVOID, DWORD);
    const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    const auto get_information = capsremap::find_function<GetInformation>(kernel32, "GetProcessInformation");
    if (get_information == nullptr) {
        machine = wow64 != IMAGE_FILE_MACHINE_UNKNOWN ? wow64 : native;
        std::puts("GetProcessInformation is missing: a process that is no WOW64 guest is taken as the PC's own machine");
        return true;
    }
    PROCESS_MACHINE_INFORMATION information{};
    if (get_information(process, ProcessMachineTypeInfo, &information, sizeof information) == FALSE) {
        return false;
    }
    machine = information.ProcessMachine;
    return true;
}

int machine(const wchar_t* leg, wchar_t** argv, int first, int argc) {
    capsremap::unique_process_information child;
    if (!start(argv, first, argc, CREATE_SUSPENDED, child)) {
        return status::fail("CreateProcessW");
    }
    USHORT wow64 = IMAGE_FILE_MACHINE_UNKNOWN;
    USHORT native = IMAGE_FILE_MACHINE_UNKNOWN;
    USHORT process = IMAGE_FILE_MACHINE_UNKNOWN;
    const bool told = IsWow64Process2(child.process.get(), &wow64, &native) != FALSE &&
                      process_machine(child.process.get(), native, wow64, process);
    const DWORD error = GetLastError();
    TerminateProcess(child.process.get(), 0);
    WaitForSingleObject(child.process.get(), INFINITE);
    if (!told) {
        return status::fail("asking Windows for the machines", error);
    }
    std::printf("the PC: %s; the program's process: %s\n", capsremap::testing::machine_name(native).c_str(),
                capsremap::testing::machine_name(process).c_str());
    if (const auto fault = capsremap::testing::machine_fault(leg, native, process)) {
        std::fprintf(stderr, "measure: %s\n", fault->c_str());
        return status::FAILED;
    }
    return status::OK;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"peak-memory" && argc >= 4) {
        return peak_memory(argv[2], argv, 3, argc);
    }
    if (mode == L"machine" && argc == 4) {
        return machine(argv[2], argv, 3, argc);
    }
    std::fputs("usage: measure.exe peak-memory FILE PROGRAM [ARGUMENTS...] | machine x64|arm64 PROGRAM\n", stderr);
    return status::USAGE;
}
