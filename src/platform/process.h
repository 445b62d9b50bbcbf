#pragma once

namespace capsremap {

// Narrows where this process looks for DLLs it or a system DLL loads later by name, before
// anything else runs.
void restrict_dll_search() noexcept;

}  // namespace capsremap
