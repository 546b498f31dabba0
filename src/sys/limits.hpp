#pragma once

#include <cstddef>
#include <optional>

namespace fyldra::sys {

// The soft limit on open descriptors, or nothing when it cannot be read or
// is unlimited; callers size their descriptor budgets from it.
std::optional<std::size_t> soft_descriptor_limit();

}  // namespace fyldra::sys
