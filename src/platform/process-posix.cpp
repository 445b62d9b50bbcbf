#include "platform/process.h"

namespace capsremap {

// The stand-in loads no library by name at run time.
void restrict_dll_search() noexcept {}

}  // namespace capsremap
