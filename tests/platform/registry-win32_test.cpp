// The Win32 registry layer against a real registry (Wine's, on Linux), under a scratch
// key that each test creates and removes; and the description of a failure, which
// error_generic shows.
// Runs on: windows, msvc
#include <gtest/gtest.h>

#include <windows.h>

#include <sddl.h>

#include <functional>
#include <vector>

#include "keymap/scancode_map.h"
#include "platform/registry.h"
#include "platform/wide-win32.h"

namespace capsremap {
namespace {

using Bytes = std::vector<std::uint8_t>;

KeyHandle handle_of(HKEY key) { return static_cast<KeyHandle>(reinterpret_cast<std::uintptr_t>(key)); }

class Win32RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_path_ = "SOFTWARE\\capsremap-test-" + std::to_string(GetCurrentProcessId());
        scratch_wide_ = std::wstring(scratch_path_.begin(), scratch_path_.end());
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, scratch_wide_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &scratch_, nullptr),
                  ERROR_SUCCESS);
    }
    void TearDown() override {
        // Whatever DACL a test gave the key, its handle may still set one that lets it go.
        PSECURITY_DESCRIPTOR open_to_all = nullptr;
        if (ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;KA;;;WD)", SDDL_REVISION_1, &open_to_all,
                                                                 nullptr) != FALSE) {
            RegSetKeySecurity(scratch_, DACL_SECURITY_INFORMATION, open_to_all);
            LocalFree(open_to_all);
        }
        RegCloseKey(scratch_);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, scratch_wide_.c_str());
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, scratch_wide_.c_str());
    }

    // What the scratch key holds under `name`, read back with the plain API: type and bytes.
    [[nodiscard]] std::pair<DWORD, Bytes> stored(const wchar_t* name) const {
        DWORD type = 0;
        DWORD size = 0;
        if (RegQueryValueExW(scratch_, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
            return {REG_NONE, {}};
        }
        Bytes data(size);
        RegQueryValueExW(scratch_, name, nullptr, &type, data.data(), &size);
        return {type, data};
    }

    static RegistryError failure(const std::function<void()>& call) {
        try {
            call();
        } catch (const RegistryError& error) {
            return error;
        }
        ADD_FAILURE() << "the call did not fail";
        return {ErrorClass::other, ""};
    }

    Registry& registry_ = system_registry();
    std::string scratch_path_;
    std::wstring scratch_wide_;
    HKEY scratch_ = nullptr;
};

TEST_F(Win32RegistryTest, WritesReplacesAndDeletesABinaryValue) {
    const Bytes longer(36, 0x7f);
    ASSERT_EQ(RegSetValueExW(scratch_, L"Scancode Map", 0, REG_BINARY, longer.data(), 36), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(scratch_, L"Other", 0, REG_BINARY, longer.data(), 1), ERROR_SUCCESS);

    unique_key root{registry_, registry_.connect_local_machine()};
    unique_key key{registry_, registry_.open_key_for_write(root.get(), scratch_path_)};
    registry_.set_binary_value(key.get(), SCANCODE_MAP_VALUE_NAME, scancode_map);
    EXPECT_EQ(stored(L"Scancode Map"), (std::pair<DWORD, Bytes>{REG_BINARY, Bytes(scancode_map.begin(), scancode_map.end())}));

    registry_.delete_value(key.get(), SCANCODE_MAP_VALUE_NAME);
    EXPECT_EQ(stored(L"Scancode Map").first, static_cast<DWORD>(REG_NONE));
    EXPECT_EQ(stored(L"Other"), (std::pair<DWORD, Bytes>{REG_BINARY, Bytes{0x7f}}));
    key.close();
    root.close();
}

TEST_F(Win32RegistryTest, AbsentValueAndMissingKeyAreNotFound) {
    unique_key root{registry_, registry_.connect_local_machine()};
    const RegistryError missing_key =
        failure([&] { (void)registry_.open_key_for_write(root.get(), scratch_path_ + "\\missing"); });
    EXPECT_EQ(missing_key.error_class(), ErrorClass::not_found);
    EXPECT_EQ(missing_key.description(), system_text(static_cast<DWORD>(ERROR_FILE_NOT_FOUND)));

    unique_key key{registry_, registry_.open_key_for_write(root.get(), scratch_path_)};
    const RegistryError absent = failure([&] { registry_.delete_value(key.get(), SCANCODE_MAP_VALUE_NAME); });
    EXPECT_EQ(absent.error_class(), ErrorClass::not_found);
}

TEST_F(Win32RegistryTest, WritingThroughAReadOnlyHandleIsAccessDenied) {
    HKEY read_only = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, scratch_wide_.c_str(), 0, KEY_READ, &read_only), ERROR_SUCCESS);
    unique_key key{registry_, handle_of(read_only)};
    const RegistryError denied =
        failure([&] { registry_.set_binary_value(key.get(), SCANCODE_MAP_VALUE_NAME, scancode_map); });
    EXPECT_EQ(denied.error_class(), ErrorClass::access_denied);
    EXPECT_EQ(denied.description(), system_text(static_cast<DWORD>(ERROR_ACCESS_DENIED)));
    EXPECT_EQ(failure([&] { registry_.delete_value(key.get(), SCANCODE_MAP_VALUE_NAME); }).error_class(),
              ErrorClass::access_denied);
    EXPECT_EQ(stored(L"Scancode Map").first, static_cast<DWORD>(REG_NONE));
}

// Opening for writing asks for KEY_WRITE, every right of it: a key that lets everyone set values
// but not make subkeys refuses it. That is the refusal capsremap reports, before any value is
// looked at.
TEST_F(Win32RegistryTest, OpeningForWritingAsksForEveryRightOfKeyWrite) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;KR;;;WD)(A;;0x2;;;WD)(A;;RCWD;;;BA)",
                                                                     SDDL_REVISION_1, &descriptor, nullptr));
    const LSTATUS set = RegSetKeySecurity(scratch_, DACL_SECURITY_INFORMATION, descriptor);
    LocalFree(descriptor);
    ASSERT_EQ(set, ERROR_SUCCESS);
    // The key's rights as they are: setting a value is granted, making a subkey is not.
    HKEY probe = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, scratch_wide_.c_str(), 0, KEY_SET_VALUE, &probe), ERROR_SUCCESS);
    RegCloseKey(probe);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, scratch_wide_.c_str(), 0, KEY_CREATE_SUB_KEY, &probe),
              ERROR_ACCESS_DENIED);

    unique_key root{registry_, registry_.connect_local_machine()};
    const RegistryError refused = failure([&] { (void)registry_.open_key_for_write(root.get(), scratch_path_); });
    EXPECT_EQ(refused.error_class(), ErrorClass::access_denied);
}

TEST_F(Win32RegistryTest, ClosingAClosedHandleIsAnotherFailure) {
    HKEY extra = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, scratch_wide_.c_str(), 0, KEY_READ, &extra), ERROR_SUCCESS);
    registry_.close_key(handle_of(extra));
    const RegistryError twice = failure([&] { registry_.close_key(handle_of(extra)); });
    EXPECT_EQ(twice.error_class(), ErrorClass::other);
    EXPECT_EQ(twice.description(), system_text(static_cast<DWORD>(ERROR_INVALID_HANDLE)));
}

// The one test of the description's form: the system's own text for the code, on one line (the
// system's ends with CR LF), then the code.
TEST(SystemText, IsTheSystemsWordsThenTheCodeOnOneLine) {
    for (const auto code : {static_cast<DWORD>(ERROR_FILE_NOT_FOUND), static_cast<DWORD>(ERROR_ACCESS_DENIED),
                            static_cast<DWORD>(ERROR_INVALID_HANDLE)}) {
        const std::string text = system_text(code);
        const std::string ending = " (error " + std::to_string(code) + ")";
        EXPECT_TRUE(text.ends_with(ending)) << "expected the system's text, then \"" << ending << "\"; got \"" << text
                                            << "\"";
        EXPECT_GT(text.size(), ending.size()) << "no system text";
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    }
    EXPECT_EQ(system_text(0x2000ABCDU), "Unknown error (error 536914893)") << "a code the system has no text for";
}

}  // namespace
}  // namespace capsremap
