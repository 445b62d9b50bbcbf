// The command lines the Windows test helpers build: an argument is quoted only where it needs it,
// and then so that CommandLineToArgvW reads it back whole (platform/command_line-win32_test.cpp
// reads such lines back through it on Windows and under Wine).
// Runs on: native, sanitize, windows, msvc
#include "command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace capsremap::testing {
namespace {

struct Row {
    std::vector<std::wstring> arguments;
    std::wstring line;
};

const std::vector<Row> ROWS = {
    {{L"cmd", L"/c", L"C:\\with space\\capsremap.exe"}, LR"(cmd /c "C:\with space\capsremap.exe")"},
    {{L"Z:\\build\\capsremap.exe"}, LR"(Z:\build\capsremap.exe)"},
    {{L"a", L"", L"b"}, LR"(a "" b)"},
    {{L"tab\there"}, L"\"tab\there\""},
    {{L"say \"hi\""}, LR"("say \"hi\"")"},
    {{LR"(quote"alone)"}, LR"("quote\"alone")"},
    {{LR"(C:\folder with space\)"}, LR"("C:\folder with space\\")"},
    {{LR"(C:\plain\)"}, LR"(C:\plain\)"},
    {{LR"(two\\"quote)"}, LR"("two\\\\\"quote")"},
};

TEST(CommandLine, QuotesOnlyWhatNeedsIt) {
    for (const Row& row : ROWS) {
        std::vector<const wchar_t*> argv;
        for (const std::wstring& argument : row.arguments) {
            argv.push_back(argument.c_str());
        }
        EXPECT_EQ(command_line(argv.data(), 0, static_cast<int>(argv.size())), row.line);
    }
}

}  // namespace
}  // namespace capsremap::testing
