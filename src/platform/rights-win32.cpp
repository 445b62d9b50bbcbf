#include <windows.h>

#include "platform/rights.h"
#include "platform/system-dll-win32.h"

namespace capsremap {

// IsUserAnAdmin is looked up when asked, from System32 only: a shell32.dll planted beside
// the exe or in the current folder is never loaded.
bool is_admin() noexcept {
    const unique_hmodule shell32 = load_system_dll(L"shell32.dll");
    if (!shell32) {
        return false;
    }
    using IsUserAnAdmin = BOOL(WINAPI*)();
    const auto is_user_an_admin = find_function<IsUserAnAdmin>(shell32.get(), "IsUserAnAdmin");
    return is_user_an_admin != nullptr && is_user_an_admin() != FALSE;
}

}  // namespace capsremap
