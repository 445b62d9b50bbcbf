// The tests' own oracle for a key under HKEY_LOCAL_MACHINE, the same on Windows and under Wine:
// it reads and changes values through the registry API, where reg.exe's words are translated.
//   reg_value.exe list KEY                 each value as NAME TAB TYPE TAB DATA (TYPE a number, DATA hex)
//   reg_value.exe set KEY NAME TYPE DATA   writes the value, DATA in hex; makes the key if need be
//   reg_value.exe delete KEY NAME          deletes the value
//   reg_value.exe make-key KEY             makes the key, if it is not there
//   reg_value.exe delete-key KEY           deletes the key with all that is under it
// Exit status 0; 3 when the key or the value is not there; 2 for a usage error; otherwise the
// Win32 error code, with a line on stderr.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace {

constexpr int NOT_FOUND = 3;
constexpr int USAGE = 2;

struct key_close {
    void operator()(HKEY key) const { RegCloseKey(key); }
};
using unique_hkey = std::unique_ptr<std::remove_pointer_t<HKEY>, key_close>;

int fail(const char* step, LSTATUS status) {
    if (status == ERROR_FILE_NOT_FOUND) {
        return NOT_FOUND;
    }
    std::fprintf(stderr, "reg_value: %s failed with error %ld\n", step, status);
    return static_cast<int>(status);
}

std::string utf8(const wchar_t* text, int size) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, size, out.data(), bytes, nullptr, nullptr);
    return out;
}

int list(const wchar_t* path) {
    HKEY opened = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_QUERY_VALUE, &opened);
    if (status != ERROR_SUCCESS) {
        return fail("RegOpenKeyExW", status);
    }
    const unique_hkey key{opened};
    DWORD longest_name = 0;
    DWORD longest_data = 0;
    status = RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &longest_name,
                              &longest_data, nullptr, nullptr);
    if (status != ERROR_SUCCESS) {
        return fail("RegQueryInfoKeyW", status);
    }
    std::vector<wchar_t> name(longest_name + 1);
    std::vector<BYTE> data(longest_data + 1);
    for (DWORD index = 0;; ++index) {
        auto name_size = static_cast<DWORD>(name.size());
        auto data_size = static_cast<DWORD>(data.size());
        DWORD type = 0;
        status = RegEnumValueW(key.get(), index, name.data(), &name_size, nullptr, &type, data.data(), &data_size);
        if (status == ERROR_NO_MORE_ITEMS) {
            return 0;
        }
        if (status != ERROR_SUCCESS) {
            return fail("RegEnumValueW", status);
        }
        std::printf("%s\t%lu\t", utf8(name.data(), static_cast<int>(name_size)).c_str(), type);
        for (DWORD i = 0; i < data_size; ++i) {
            std::printf("%02X", data[i]);
        }
        std::printf("\n");
    }
}

// The key, made if need be, opened with `access`.
LSTATUS make_key(const wchar_t* path, REGSAM access, unique_hkey& key) {
    HKEY opened = nullptr;
    const LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, access, nullptr, &opened, nullptr);
    key.reset(opened);
    return status;
}

int set(const wchar_t* path, const wchar_t* name, const wchar_t* type, const wchar_t* hex) {
    std::vector<BYTE> data;
    const std::size_t digits = std::wcslen(hex);
    if (digits % 2 != 0) {
        std::fputs("reg_value: DATA is hex, two digits a byte\n", stderr);
        return USAGE;
    }
    for (std::size_t i = 0; i < digits; i += 2) {
        const std::wstring pair(hex + i, 2);
        data.push_back(static_cast<BYTE>(std::wcstoul(pair.c_str(), nullptr, 16)));
    }
    unique_hkey key;
    LSTATUS status = make_key(path, KEY_SET_VALUE, key);
    if (status != ERROR_SUCCESS) {
        return fail("RegCreateKeyExW", status);
    }
    status = RegSetValueExW(key.get(), name, 0, static_cast<DWORD>(std::wcstoul(type, nullptr, 10)), data.data(),
                            static_cast<DWORD>(data.size()));
    return status == ERROR_SUCCESS ? 0 : fail("RegSetValueExW", status);
}

int delete_value(const wchar_t* path, const wchar_t* name) {
    HKEY opened = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_SET_VALUE, &opened);
    if (status != ERROR_SUCCESS) {
        return fail("RegOpenKeyExW", status);
    }
    const unique_hkey key{opened};
    status = RegDeleteValueW(key.get(), name);
    return status == ERROR_SUCCESS ? 0 : fail("RegDeleteValueW", status);
}

int delete_key(const wchar_t* path) {
    const LSTATUS status = RegDeleteTreeW(HKEY_LOCAL_MACHINE, path);
    return status == ERROR_SUCCESS ? 0 : fail("RegDeleteTreeW", status);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring command = argc > 1 ? argv[1] : L"";
    if (command == L"list" && argc == 3) {
        return list(argv[2]);
    }
    if (command == L"set" && argc == 6) {
        return set(argv[2], argv[3], argv[4], argv[5]);
    }
    if (command == L"delete" && argc == 4) {
        return delete_value(argv[2], argv[3]);
    }
    if (command == L"make-key" && argc == 3) {
        // Read access only: a read-only DACL that a killed run left must not stop the key being
        // put back.
        unique_hkey key;
        const LSTATUS status = make_key(argv[2], KEY_QUERY_VALUE, key);
        return status == ERROR_SUCCESS ? 0 : fail("RegCreateKeyExW", status);
    }
    if (command == L"delete-key" && argc == 3) {
        return delete_key(argv[2]);
    }
    std::fputs("usage: reg_value.exe list KEY | set KEY NAME TYPE HEX | delete KEY NAME | make-key KEY | delete-key KEY\n", stderr);
    return USAGE;
}
