// The verdict of the Windows legs' machine check (machine.h) on what Windows reports of a program
// on each kind of PC: an x64 program on x64, the same under emulation on Arm64, an Arm64 build.
// Runs on: windows, msvc
#include <gtest/gtest.h>

#include "machine.h"
#include "platform/wide-win32.h"

namespace capsremap::testing {
namespace {

struct Sample {
    const wchar_t* leg;
    USHORT native;
    USHORT process;
    bool passes;
};

TEST(MachineCheck, EachLegPassesWhatItExpectsAndNothingElse) {
    constexpr USHORT X64 = IMAGE_FILE_MACHINE_AMD64;
    constexpr USHORT ARM64 = IMAGE_FILE_MACHINE_ARM64;
    for (const Sample& sample : {Sample{L"x64", X64, X64, true}, Sample{L"arm64", ARM64, X64, true},
                                 // The Arm leg on an x64 runner, or an Arm64 build of the program.
                                 Sample{L"arm64", X64, X64, false}, Sample{L"arm64", ARM64, ARM64, false},
                                 Sample{L"x64", ARM64, X64, false}, Sample{L"x64", X64, IMAGE_FILE_MACHINE_I386, false},
                                 Sample{L"arm64", ARM64, IMAGE_FILE_MACHINE_UNKNOWN, false},
                                 Sample{L"arm", ARM64, X64, false}}) {
        const std::optional<std::string> fault = machine_fault(sample.leg, sample.native, sample.process);
        EXPECT_EQ(!fault.has_value(), sample.passes)
            << "leg " << capsremap::to_utf8(sample.leg) << ", native " << machine_name(sample.native)
            << ", process " << machine_name(sample.process) << ": " << fault.value_or("passed");
    }
    EXPECT_EQ(machine_fault(L"arm64", IMAGE_FILE_MACHINE_AMD64, IMAGE_FILE_MACHINE_AMD64).value_or(""),
              "the leg expects an x64 program on a PC of Arm64 (0xAA64); Windows runs it as x64 (0x8664) on a PC of "
              "x64 (0x8664)");
}

}  // namespace
}  // namespace capsremap::testing
