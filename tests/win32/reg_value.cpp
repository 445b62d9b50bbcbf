// The tests' own oracle for one registry key, the same on Windows and under Wine: it reads and
// changes the key's values and its DACL through the registry API, where reg.exe's words are
// translated. It is a client of its own, never capsremap's code.
//   reg_value.exe KEY OPERATION...
// KEY is HKLM\PATH or HKCU\PATH. The operations run in order, and the first that fails ends the
// call with its status:
//   make-key             makes the key if it is not there (asks for read access only: a read-only
//                        DACL that a killed run left must not stop the key being put back)
//   delete-key           deletes the key with all that is under it
//   list                 prints each value: "value" TAB NAME TAB TYPE TAB DATA (a number; hex)
//   set NAME TYPE HEX    writes the value, making the key if need be
//   delete NAME          deletes the value
//   discard NAME         deletes the value if it is there
//   dacl                 prints "dacl" TAB the key's DACL as SDDL, then "protected" TAB "yes" or
//                        "no": whether the DACL is protected from the parent's entries
//   set-dacl SDDL        gives the key that DACL, then reads it back; prints "dacl unchanged" when
//                        it already had it (nothing is written), "dacl set, protected", or "dacl
//                        set, inheriting from the parent"
//   same-dacl SDDL       prints "dacl same" when the key's DACL grants what SDDL does, else "dacl
//                        differs": the same protection from the parent and the same explicit
//                        entries in order (security.h: what Windows inherits is left to Windows)
//   force-dacl SDDL      gives the key that DACL as it is written, its control flags included
//                        (RegSetKeySecurity): how the tests make a key look like one of Windows'
//                        own, whose DACL Windows marked auto-inherited (AI)
// Exit status (helper_status.h): 0; 4 when the key (list, dacl, delete-key) or the value (delete)
// is not there; 2 for a usage error; 1 for any other failure, with the Win32 error on stderr.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "helper_status.h"
#include "platform/handles-win32.h"
#include "platform/wide-win32.h"
#include "security.h"

namespace {

namespace status = capsremap::testing::helper_status;
using capsremap::testing::dacl_of;
using capsremap::testing::Dacl;
using capsremap::testing::same_access;
using capsremap::to_utf8;
using capsremap::unique_hkey;
using capsremap::unique_hlocal;

// The first failure of an operation, as its status.
int failed(const char* step, LSTATUS code) {
    return status::fail(step, static_cast<DWORD>(code));
}

struct Key {
    HKEY root;
    std::wstring path;
};

int open(const Key& key, REGSAM access, unique_hkey& opened) {
    const LSTATUS code = RegOpenKeyExW(key.root, key.path.c_str(), 0, access, opened.put());
    if (code == ERROR_FILE_NOT_FOUND) {
        return status::NOT_FOUND;
    }
    return code == ERROR_SUCCESS ? status::OK : failed("RegOpenKeyExW", code);
}

int create(const Key& key, REGSAM access, unique_hkey& opened) {
    const LSTATUS code =
        RegCreateKeyExW(key.root, key.path.c_str(), 0, nullptr, 0, access, nullptr, opened.put(), nullptr);
    return code == ERROR_SUCCESS ? status::OK : failed("RegCreateKeyExW", code);
}

int list(const Key& path) {
    unique_hkey key;
    if (const int got = open(path, KEY_QUERY_VALUE, key); got != status::OK) {
        return got;
    }
    DWORD longest_name = 0;
    DWORD longest_data = 0;
    LSTATUS code = RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    &longest_name, &longest_data, nullptr, nullptr);
    if (code != ERROR_SUCCESS) {
        return failed("RegQueryInfoKeyW", code);
    }
    std::vector<wchar_t> name(longest_name + 1);
    std::vector<BYTE> data(longest_data + 1);
    for (DWORD index = 0;; ++index) {
        auto name_size = static_cast<DWORD>(name.size());
        auto data_size = static_cast<DWORD>(data.size());
        DWORD type = 0;
        code = RegEnumValueW(key.get(), index, name.data(), &name_size, nullptr, &type, data.data(), &data_size);
        if (code == ERROR_NO_MORE_ITEMS) {
            return status::OK;
        }
        if (code != ERROR_SUCCESS) {
            return failed("RegEnumValueW", code);
        }
        std::printf("value\t%s\t%lu\t", to_utf8(std::wstring_view(name.data(), name_size)).c_str(), type);
        for (DWORD i = 0; i < data_size; ++i) {
            std::printf("%02X", data[i]);
        }
        std::printf("\n");
    }
}

int set(const Key& path, const wchar_t* name, const wchar_t* type, const wchar_t* hex) {
    std::vector<BYTE> data;
    const std::size_t digits = std::wcslen(hex);
    if (digits % 2 != 0) {
        std::fputs("reg_value: DATA is hex, two digits a byte\n", stderr);
        return status::USAGE;
    }
    for (std::size_t i = 0; i < digits; i += 2) {
        const std::wstring pair(hex + i, 2);
        data.push_back(static_cast<BYTE>(std::wcstoul(pair.c_str(), nullptr, 16)));
    }
    unique_hkey key;
    if (const int got = create(path, KEY_SET_VALUE, key); got != status::OK) {
        return got;
    }
    const LSTATUS code = RegSetValueExW(key.get(), name, 0, static_cast<DWORD>(std::wcstoul(type, nullptr, 10)),
                                        data.data(), static_cast<DWORD>(data.size()));
    return code == ERROR_SUCCESS ? status::OK : failed("RegSetValueExW", code);
}

int delete_value(const Key& path, const wchar_t* name, bool missing_ok) {
    unique_hkey key;
    if (const int got = open(path, KEY_SET_VALUE, key); got != status::OK) {
        return got == status::NOT_FOUND && missing_ok ? status::OK : got;
    }
    const LSTATUS code = RegDeleteValueW(key.get(), name);
    if (code == ERROR_FILE_NOT_FOUND) {
        return missing_ok ? status::OK : status::NOT_FOUND;
    }
    return code == ERROR_SUCCESS ? status::OK : failed("RegDeleteValueW", code);
}

int delete_key(const Key& path) {
    const LSTATUS code = RegDeleteTreeW(path.root, path.path.c_str());
    if (code == ERROR_FILE_NOT_FOUND) {
        return status::NOT_FOUND;
    }
    return code == ERROR_SUCCESS ? status::OK : failed("RegDeleteTreeW", code);
}

// A security descriptor holding only a DACL, as RegGetKeySecurity gives it.
struct Descriptor {
    std::vector<BYTE> bytes;
    [[nodiscard]] PSECURITY_DESCRIPTOR get() { return bytes.data(); }
};

int read_dacl(HKEY key, Descriptor& descriptor) {
    DWORD size = 0;
    LSTATUS code = RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, nullptr, &size);
    if (code != ERROR_INSUFFICIENT_BUFFER) {
        return failed("RegGetKeySecurity", code);
    }
    descriptor.bytes.resize(size);
    code = RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor.get(), &size);
    return code == ERROR_SUCCESS ? status::OK : failed("RegGetKeySecurity", code);
}

int sddl_of(PSECURITY_DESCRIPTOR descriptor, std::string& sddl) {
    unique_hlocal<wchar_t> text;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                             text.put(), nullptr) == FALSE) {
        return status::fail("ConvertSecurityDescriptorToStringSecurityDescriptorW");
    }
    sddl = to_utf8(text.get());
    return status::OK;
}

int parse(const wchar_t* sddl, unique_hlocal<>& parsed) {
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, parsed.put(), nullptr) == FALSE) {
        return status::fail("ConvertStringSecurityDescriptorToSecurityDescriptorW");
    }
    return status::OK;
}

// The key opened with `access` (READ_CONTROL at least) and its DACL as it is now.
int open_with_dacl(const Key& path, REGSAM access, unique_hkey& key, Descriptor& current) {
    if (const int got = open(path, access, key); got != status::OK) {
        return got;
    }
    return read_dacl(key.get(), current);
}

int print_dacl(const Key& path) {
    unique_hkey key;
    Descriptor descriptor;
    std::string sddl;
    if (const int got = open_with_dacl(path, READ_CONTROL, key, descriptor); got != status::OK) {
        return got;
    }
    if (const int got = sddl_of(descriptor.get(), sddl); got != status::OK) {
        return got;
    }
    std::printf("dacl\t%s\nprotected\t%s\n", sddl.c_str(), dacl_of(descriptor.get()).protected_from_parent ? "yes" : "no");
    return status::OK;
}

int set_dacl(const Key& path, const wchar_t* sddl) {
    unique_hlocal<> parsed;
    if (const int got = parse(sddl, parsed); got != status::OK) {
        return got;
    }
    const Dacl wanted = dacl_of(parsed.get());
    // The owner may always read and change the DACL, whatever the DACL says.
    unique_hkey key;
    Descriptor current;
    if (const int got = open_with_dacl(path, READ_CONTROL | WRITE_DAC, key, current); got != status::OK) {
        return got;
    }
    if (same_access(dacl_of(current.get()), wanted)) {
        std::puts("dacl unchanged");
        return status::OK;
    }
    if (wanted.protected_from_parent) {
        // Set as given, on this key alone: a refusal for one run.
        const LSTATUS code = RegSetKeySecurity(key.get(), DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                               parsed.get());
        if (code != ERROR_SUCCESS) {
            return failed("RegSetKeySecurity", code);
        }
        std::puts("dacl set, protected");
    } else {
        // A DACL that takes entries from the parent, as Windows' own keys have: Windows drops the
        // inherited entries given here and works them out again from the parent key, and marks
        // the DACL auto-inherited (AI). A plain RegSetKeySecurity would store them without that
        // mark, and with AR it would take them from the DACL the key has now. By the key's name:
        // SetNamedSecurityInfoW identifies the object by name (Microsoft's reference of
        // SetNamedSecurityInfoW; SE_OBJECT_TYPE names a registry key from CLASSES_ROOT,
        // CURRENT_USER, MACHINE or USERS), so no handle of ours has to hold whatever rights
        // reading the parent's entries and propagating them to the subkeys take.
        // Whatever the DACL is now (a refusal's, which may not let Administrators list the subkeys
        // that Windows propagates the parent's entries to), this handle may replace it: first with
        // one that lets Administrators and SYSTEM do anything, on this key alone, so that what the
        // call by name needs is there.
        unique_hlocal<> open_to_administrators;
        if (const int got = parse(L"D:P(A;;KA;;;BA)(A;;KA;;;SY)", open_to_administrators); got != status::OK) {
            return got;
        }
        if (const LSTATUS code = RegSetKeySecurity(key.get(), DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                                   open_to_administrators.get());
            code != ERROR_SUCCESS) {
            return failed("RegSetKeySecurity", code);
        }
        std::wstring name = (path.root == HKEY_LOCAL_MACHINE ? L"MACHINE\\" : L"CURRENT_USER\\") + path.path;
        const DWORD code =
            SetNamedSecurityInfoW(name.data(), SE_REGISTRY_KEY,
                                  DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                  const_cast<PACL>(wanted.acl), nullptr);
        if (code != ERROR_SUCCESS) {
            return failed("SetNamedSecurityInfoW", static_cast<LSTATUS>(code));
        }
        std::puts("dacl set, inheriting from the parent");
    }
    Descriptor after;
    if (const int got = read_dacl(key.get(), after); got != status::OK) {
        return got;
    }
    if (!same_access(dacl_of(after.get()), wanted)) {
        std::string got;
        sddl_of(after.get(), got);
        std::fprintf(stderr, "reg_value: the key's DACL reads back as %s, not %s\n", got.c_str(),
                     to_utf8(sddl).c_str());
        return status::FAILED;
    }
    return status::OK;
}

int compare_dacl(const Key& path, const wchar_t* sddl) {
    unique_hlocal<> parsed;
    if (const int got = parse(sddl, parsed); got != status::OK) {
        return got;
    }
    unique_hkey key;
    Descriptor current;
    if (const int got = open_with_dacl(path, READ_CONTROL, key, current); got != status::OK) {
        return got;
    }
    std::puts(same_access(dacl_of(current.get()), dacl_of(parsed.get())) ? "dacl same" : "dacl differs");
    return status::OK;
}

int force_dacl(const Key& path, const wchar_t* sddl) {
    unique_hlocal<> parsed;
    if (const int got = parse(sddl, parsed); got != status::OK) {
        return got;
    }
    unique_hkey key;
    if (const int got = open(path, READ_CONTROL | WRITE_DAC, key); got != status::OK) {
        return got;
    }
    const SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION | (dacl_of(parsed.get()).protected_from_parent
                                                                       ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                       : UNPROTECTED_DACL_SECURITY_INFORMATION);
    const LSTATUS code = RegSetKeySecurity(key.get(), what, parsed.get());
    return code == ERROR_SUCCESS ? status::OK : failed("RegSetKeySecurity", code);
}

int usage() {
    std::fputs("usage: reg_value.exe HKLM\\KEY|HKCU\\KEY OPERATION...\n"
               "  make-key | delete-key | list | set NAME TYPE HEX | delete NAME | discard NAME | dacl | set-dacl SDDL |\n"
               "  same-dacl SDDL | force-dacl SDDL\n",
               stderr);
    return status::USAGE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        return usage();
    }
    const std::wstring key = argv[1];
    Key path{};
    if (key.starts_with(L"HKLM\\")) {
        path = {HKEY_LOCAL_MACHINE, key.substr(5)};
    } else if (key.starts_with(L"HKCU\\")) {
        path = {HKEY_CURRENT_USER, key.substr(5)};
    } else {
        return usage();
    }
    for (int at = 2; at < argc;) {
        const std::wstring operation = argv[at];
        const int left = argc - at - 1;  // the operation's arguments, and those of the ones after it
        int result = status::OK;
        if (operation == L"make-key") {
            unique_hkey made;
            result = create(path, KEY_QUERY_VALUE, made);
            at += 1;
        } else if (operation == L"delete-key") {
            result = delete_key(path);
            at += 1;
        } else if (operation == L"list") {
            result = list(path);
            at += 1;
        } else if (operation == L"dacl") {
            result = print_dacl(path);
            at += 1;
        } else if (operation == L"set" && left >= 3) {
            result = set(path, argv[at + 1], argv[at + 2], argv[at + 3]);
            at += 4;
        } else if ((operation == L"delete" || operation == L"discard") && left >= 1) {
            result = delete_value(path, argv[at + 1], operation == L"discard");
            at += 2;
        } else if (operation == L"set-dacl" && left >= 1) {
            result = set_dacl(path, argv[at + 1]);
            at += 2;
        } else if (operation == L"same-dacl" && left >= 1) {
            result = compare_dacl(path, argv[at + 1]);
            at += 2;
        } else if (operation == L"force-dacl" && left >= 1) {
            result = force_dacl(path, argv[at + 1]);
            at += 2;
        } else {
            return usage();
        }
        if (result != status::OK) {
            return result;
        }
        std::fflush(stdout);
    }
    return status::OK;
}
