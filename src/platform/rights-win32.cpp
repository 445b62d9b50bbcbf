#include <windows.h>

#include <memory>
#include <type_traits>

#include "platform/rights.h"

namespace capsremap {
namespace {

using unique_hmodule = std::unique_ptr<std::remove_pointer_t<HMODULE>, decltype([](HMODULE module) {
                                           FreeLibrary(module);
                                       })>;

}  // namespace

// IsUserAnAdmin is looked up when asked, from System32 only: a shell32.dll planted beside
// the exe or in the current folder is never loaded.
bool is_admin() noexcept {
    const unique_hmodule shell32{LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)};
    if (!shell32) {
        return false;
    }
    const FARPROC found = GetProcAddress(shell32.get(), "IsUserAnAdmin");
    if (found == nullptr) {
        return false;
    }
    // Through void(*)() so that GCC accepts the cast between function pointer types.
    using IsUserAnAdmin = BOOL(WINAPI*)();
    const auto is_user_an_admin = reinterpret_cast<IsUserAnAdmin>(reinterpret_cast<void (*)()>(found));
    return is_user_an_admin() != FALSE;
}

}  // namespace capsremap
