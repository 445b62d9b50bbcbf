// The Linux stand-in registry against a real folder.
// Runs on: native, sanitize
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "keymap/scancode_map.h"
#include "platform/registry.h"

namespace capsremap {
namespace {

namespace fs = std::filesystem;

class FolderRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "capsremap-registry-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        ::setenv("CAPSREMAP_REGISTRY_DIR", folder_.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("CAPSREMAP_REGISTRY_DIR");
        fs::remove_all(folder_);
    }

    [[nodiscard]] fs::path key_folder() const {
        return folder_ / "HKEY_LOCAL_MACHINE" / "SYSTEM" / "CurrentControlSet" / "Control" / "Keyboard Layout";
    }

    static std::string read(const fs::path& file) {
        std::ifstream in{file, std::ios::binary};
        return {std::istreambuf_iterator<char>(in), {}};
    }

    static ErrorClass failure_class(const std::function<void()>& call, std::string* description = nullptr) {
        try {
            call();
        } catch (const RegistryError& failure) {
            if (description != nullptr) {
                *description = failure.description();
            }
            return failure.error_class();
        }
        ADD_FAILURE() << "the call did not fail";
        return ErrorClass::other;
    }

    Registry& registry_ = system_registry();
    fs::path folder_;
};

TEST_F(FolderRegistryTest, ANewHiveHasTheKeyboardLayoutKey) {
    unique_key root{registry_, registry_.connect_local_machine()};
    EXPECT_TRUE(fs::is_directory(key_folder()));
    unique_key key{registry_, registry_.open_key_for_write(root.get(), KEY_PATH)};
    key.close();
    root.close();
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), {}), 1) << "a draft of the hive was left behind";
}

TEST_F(FolderRegistryTest, AnExistingHiveIsNotCompleted) {
    fs::create_directories(folder_ / "HKEY_LOCAL_MACHINE" / "SYSTEM");
    unique_key root{registry_, registry_.connect_local_machine()};
    std::string description;
    EXPECT_EQ(failure_class([&] { (void)registry_.open_key_for_write(root.get(), KEY_PATH); }, &description),
              ErrorClass::not_found);
    EXPECT_EQ(description, "No such file or directory (ENOENT)");
    EXPECT_FALSE(fs::exists(folder_ / "HKEY_LOCAL_MACHINE" / "SYSTEM" / "CurrentControlSet"));
}

TEST_F(FolderRegistryTest, WritesReplacesAndDeletesTheValueAlone) {
    unique_key root{registry_, registry_.connect_local_machine()};
    unique_key key{registry_, registry_.open_key_for_write(root.get(), KEY_PATH)};
    std::ofstream{key_folder() / "Scancode Map", std::ios::binary} << std::string(36, '\x7f');
    std::ofstream{key_folder() / "Layout Hotkey", std::ios::binary} << "3";

    registry_.set_binary_value(key.get(), SCANCODE_MAP_VALUE_NAME, scancode_map);
    EXPECT_EQ(read(key_folder() / "Scancode Map"), std::string(scancode_map.begin(), scancode_map.end()));
    EXPECT_EQ(std::distance(fs::directory_iterator(key_folder()), {}), 2) << "a draft value was left behind";

    registry_.delete_value(key.get(), SCANCODE_MAP_VALUE_NAME);
    EXPECT_FALSE(fs::exists(key_folder() / "Scancode Map"));
    EXPECT_EQ(failure_class([&] { registry_.delete_value(key.get(), SCANCODE_MAP_VALUE_NAME); }),
              ErrorClass::not_found);
    EXPECT_EQ(read(key_folder() / "Layout Hotkey"), "3");
}

TEST_F(FolderRegistryTest, NamesThatLeaveTheKeyAreRefused) {
    unique_key root{registry_, registry_.connect_local_machine()};
    for (const std::string_view path : {"..", R"(SYSTEM\..\..)", R"(SYSTEM\\CurrentControlSet)", "SYSTEM/CurrentControlSet"}) {
        EXPECT_EQ(failure_class([&] { (void)registry_.open_key_for_write(root.get(), path); }), ErrorClass::other)
            << path;
    }
    unique_key key{registry_, registry_.open_key_for_write(root.get(), KEY_PATH)};
    for (const std::string_view name : {"..", "../../escape", ""}) {
        EXPECT_EQ(failure_class([&] { registry_.set_binary_value(key.get(), name, scancode_map); }), ErrorClass::other)
            << name;
    }
    EXPECT_FALSE(fs::exists(folder_ / "escape"));
}

TEST_F(FolderRegistryTest, AValueThatIsAFolderIsAnotherFailure) {
    unique_key root{registry_, registry_.connect_local_machine()};
    unique_key key{registry_, registry_.open_key_for_write(root.get(), KEY_PATH)};
    fs::create_directory(key_folder() / "Scancode Map");
    EXPECT_EQ(failure_class([&] { registry_.set_binary_value(key.get(), SCANCODE_MAP_VALUE_NAME, scancode_map); }),
              ErrorClass::other);
    EXPECT_EQ(std::distance(fs::directory_iterator(key_folder()), {}), 1) << "a draft value was left behind";
}

}  // namespace
}  // namespace capsremap
