#include "sys/limits.hpp"

#include <sys/resource.h>

namespace fyldra::sys {

std::optional<std::size_t> soft_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 ||
      limit.rlim_cur == RLIM_INFINITY) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace fyldra::sys
