#include <windows.h>

#include "platform/process.h"

namespace capsremap {

// From here on a DLL loaded by name, by capsremap or by a system DLL on its behalf (shell32
// loads others when asked), comes from System32 alone, never from the exe's folder or the
// current one. Windows 10 and 11 always have the call; should it fail, capsremap's own loads
// still name System32 (system-dll-win32.h).
void restrict_dll_search() noexcept { static_cast<void>(SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)); }

}  // namespace capsremap
