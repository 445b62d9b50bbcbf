#include <unistd.h>

#include "platform/rights.h"

namespace capsremap {

// The stand-in's administrator is root.
bool is_admin() noexcept { return ::geteuid() == 0; }

}  // namespace capsremap
