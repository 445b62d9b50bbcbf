// Whether a program runs as the leg of the Windows job expects, as Windows tells it: the machine
// its process runs as (GetProcessInformation, ProcessMachineTypeInfo) and the machine of the PC
// (IsWow64Process2's native machine), compared by value, never by name.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace capsremap::testing {

// The legs: capsremap.exe and the helpers are x64 programs, run natively on x64 and through
// Windows' x64 emulation on Arm64.
struct Leg {
    std::wstring_view name;
    USHORT native;
    USHORT process;
};
inline constexpr Leg LEGS[] = {{L"x64", IMAGE_FILE_MACHINE_AMD64, IMAGE_FILE_MACHINE_AMD64},
                               {L"arm64", IMAGE_FILE_MACHINE_ARM64, IMAGE_FILE_MACHINE_AMD64}};

inline std::string machine_name(USHORT machine) {
    switch (machine) {
    case IMAGE_FILE_MACHINE_AMD64:
        return "x64 (0x8664)";
    case IMAGE_FILE_MACHINE_ARM64:
        return "Arm64 (0xAA64)";
    case IMAGE_FILE_MACHINE_I386:
        return "x86 (0x14C)";
    case IMAGE_FILE_MACHINE_UNKNOWN:
        return "unknown (0)";
    default:
        return "machine " + std::to_string(machine);
    }
}

// What is wrong with a program that Windows runs as `process` on a PC of `native`, for the leg
// named `leg`; nothing when it is what the leg expects.
inline std::optional<std::string> machine_fault(std::wstring_view leg, USHORT native, USHORT process) {
    for (const Leg& expected : LEGS) {
        if (expected.name != leg) {
            continue;
        }
        if (native == expected.native && process == expected.process) {
            return std::nullopt;
        }
        return "the leg expects an x64 program on a PC of " + machine_name(expected.native) + "; Windows runs it as " +
               machine_name(process) + " on a PC of " + machine_name(native);
    }
    return std::string("no such leg: the legs are x64 and arm64");
}

}  // namespace capsremap::testing
