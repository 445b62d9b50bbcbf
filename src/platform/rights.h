#pragma once

namespace capsremap {

// True when this process runs with administrator rights. Every failure of the
// check itself counts as no.
[[nodiscard]] bool is_admin() noexcept;

}  // namespace capsremap
