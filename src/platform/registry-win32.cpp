#include <windows.h>

#include <memory>
#include <string>

#include "platform/registry.h"
#include "platform/wide-win32.h"

namespace capsremap {
namespace {

using unique_hlocal = std::unique_ptr<wchar_t, decltype([](wchar_t* memory) { LocalFree(memory); })>;

// The system's own text for the code, then the code: "Access is denied. (error 5)".
std::string describe(LSTATUS code) {
    const auto error = static_cast<DWORD>(code);
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
        reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);  // with ALLOCATE_BUFFER this is really a wchar_t**
    const unique_hlocal owned{buffer};
    std::wstring_view text = length != 0 ? std::wstring_view(buffer, length) : L"Unknown error";
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
        text.remove_suffix(1);
    }
    return to_utf8(text) + " (error " + std::to_string(error) + ")";
}

[[noreturn]] void throw_error(LSTATUS code) {
    ErrorClass error_class = ErrorClass::other;
    switch (code) {
    case ERROR_ACCESS_DENIED:
        error_class = ErrorClass::access_denied;
        break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        error_class = ErrorClass::not_found;
        break;
    default:
        break;
    }
    throw RegistryError(error_class, describe(code));
}

void check(LSTATUS code) {
    if (code != ERROR_SUCCESS) {
        throw_error(code);
    }
}

// A KeyHandle carries the HKEY it was made from.
HKEY hkey(KeyHandle handle) {
    return reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(handle));  // NOLINT(performance-no-int-to-ptr)
}
KeyHandle handle_of(HKEY key) { return static_cast<KeyHandle>(reinterpret_cast<std::uintptr_t>(key)); }

class Win32Registry final : public Registry {
public:
    KeyHandle connect_local_machine() override {
        HKEY root = nullptr;
        check(RegConnectRegistryW(nullptr, HKEY_LOCAL_MACHINE, &root));
        return handle_of(root);
    }

    KeyHandle open_key_for_write(KeyHandle parent, std::string_view path) override {
        HKEY key = nullptr;
        check(RegOpenKeyExW(hkey(parent), to_wide(path).c_str(), 0, KEY_WRITE, &key));
        return handle_of(key);
    }

    void set_binary_value(KeyHandle key, std::string_view name, std::span<const std::uint8_t> data) override {
        check(RegSetValueExW(hkey(key), to_wide(name).c_str(), 0, REG_BINARY, data.data(),
                             static_cast<DWORD>(data.size())));
    }

    void delete_value(KeyHandle key, std::string_view name) override {
        check(RegDeleteValueW(hkey(key), to_wide(name).c_str()));
    }

    void close_key(KeyHandle key) override { check(RegCloseKey(hkey(key))); }
};

}  // namespace

Registry& system_registry() {
    static Win32Registry registry;
    return registry;
}

}  // namespace capsremap
