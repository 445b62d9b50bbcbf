// Reads or replaces the DACL of a key under HKEY_LOCAL_MACHINE, as SDDL, so that the
// end-to-end tests can refuse capsremap.exe the key and then put the key back as it was:
//   key_dacl.exe KEY          prints the key's DACL ("D:...")
//   key_dacl.exe KEY SDDL     gives the key that DACL
// Exit status 0, or the Win32 error code with a line on stderr.
#include <windows.h>

#include <sddl.h>

#include <cstdio>
#include <memory>
#include <type_traits>
#include <vector>

namespace {

struct local_free {
    void operator()(void* memory) const { LocalFree(memory); }
};
struct key_close {
    void operator()(HKEY key) const { RegCloseKey(key); }
};
using unique_hkey = std::unique_ptr<std::remove_pointer_t<HKEY>, key_close>;

int fail(const char* step, DWORD code) {
    std::fprintf(stderr, "key_dacl: %s failed with error %lu\n", step, code);
    return static_cast<int>(code);
}

int print_dacl(HKEY key) {
    DWORD size = 0;
    LSTATUS status = RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, nullptr, &size);
    if (status != ERROR_INSUFFICIENT_BUFFER) {
        return fail("RegGetKeySecurity (size)", static_cast<DWORD>(status));
    }
    std::vector<BYTE> descriptor(size);
    status = RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor.data(), &size);
    if (status != ERROR_SUCCESS) {
        return fail("RegGetKeySecurity", static_cast<DWORD>(status));
    }
    wchar_t* sddl = nullptr;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor.data(), SDDL_REVISION_1,
                                                             DACL_SECURITY_INFORMATION, &sddl, nullptr) == FALSE) {
        return fail("ConvertSecurityDescriptorToStringSecurityDescriptorW", GetLastError());
    }
    const std::unique_ptr<wchar_t, local_free> owned{sddl};
    std::printf("%ls\n", sddl);
    return 0;
}

int set_dacl(HKEY key, const wchar_t* sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr) == FALSE) {
        return fail("ConvertStringSecurityDescriptorToSecurityDescriptorW", GetLastError());
    }
    const std::unique_ptr<void, local_free> owned{descriptor};
    // Whether the DACL takes ACEs from the parent key ("P" in the SDDL) is set as given too.
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    const SECURITY_INFORMATION what =
        DACL_SECURITY_INFORMATION | ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                         : UNPROTECTED_DACL_SECURITY_INFORMATION);
    const LSTATUS status = RegSetKeySecurity(key, what, descriptor);
    return status == ERROR_SUCCESS ? 0 : fail("RegSetKeySecurity", static_cast<DWORD>(status));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: key_dacl.exe KEY [SDDL]\n");
        return 2;
    }
    HKEY opened = nullptr;
    // The owner may always read and change the DACL, whatever the DACL says.
    const LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, argv[1], 0, READ_CONTROL | WRITE_DAC, &opened);
    if (status != ERROR_SUCCESS) {
        return fail("RegOpenKeyExW", static_cast<DWORD>(status));
    }
    const unique_hkey key{opened};
    return argc == 2 ? print_dacl(key.get()) : set_dacl(key.get(), argv[2]);
}
