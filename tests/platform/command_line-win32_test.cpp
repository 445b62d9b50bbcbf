// The helpers' command lines read back by Windows' own parser, CommandLineToArgvW, which the C
// runtime's start-up follows: each gives back exactly the arguments it was made from.
// Runs on: windows, msvc
#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_line.h"
#include "platform/handles-win32.h"
#include "platform/wide-win32.h"

namespace capsremap::testing {
namespace {

std::vector<std::wstring> parsed(const std::wstring& line) {
    int count = 0;
    // A program's name comes first, read by rules of its own: the line follows it.
    const unique_hlocal<wchar_t*> argv(CommandLineToArgvW((L"program.exe " + line).c_str(), &count));
    std::vector<std::wstring> arguments;
    for (int i = 1; argv && i < count; ++i) {
        arguments.emplace_back(argv.get()[i]);
    }
    return arguments;
}

TEST(CommandLine, CommandLineToArgvWReadsEachArgumentBack) {
    const std::vector<std::vector<std::wstring>> rows = {
        {L"cmd", L"/c", L"C:\\with space\\capsremap.exe"}, {L"a", L"", L"b"}, {L"tab\there"}, {L"say \"hi\""},
        {L"quote\"alone"}, {L"C:\\folder with space\\"}, {L"C:\\plain\\"}, {L"two\\\\\"quote"}, {L"x\\\\y z"},
    };
    for (const std::vector<std::wstring>& arguments : rows) {
        std::vector<const wchar_t*> argv;
        argv.reserve(arguments.size());
        for (const std::wstring& argument : arguments) {
            argv.push_back(argument.c_str());
        }
        const std::wstring line = command_line(argv.data(), 0, static_cast<int>(argv.size()));
        EXPECT_EQ(parsed(line), arguments) << "from the line " << to_utf8(line);
    }
}

}  // namespace
}  // namespace capsremap::testing
