// The real-time clock, which stamps files' times: reading it, and waiting
// for a moment by it.
#include "sys/real_time.hpp"

#include <time.h>

#include <algorithm>
#include <cerrno>

#include "sys/signals.hpp"

namespace fyldra::sys {

namespace {

constexpr std::int64_t k_ns_a_second = 1'000'000'000;

}  // namespace

std::int64_t real_time_now() {
  struct timespec now {};
  // The real-time clock cannot fail to be read.
  (void)::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * k_ns_a_second +
         static_cast<std::int64_t>(now.tv_nsec);
}

void sleep_until_real_time(std::int64_t moment, std::int64_t longest) {
  const std::int64_t start = real_time_now();
  if (moment <= start) {
    return;
  }
  // Measured against the caller's reading of the clock, not slept until an
  // absolute time of the kernel's, so that both agree on the moment.
  const std::int64_t until = start + std::min(moment - start, longest);
  for (std::int64_t now = start; now < until && !stop_requested();
       now = real_time_now()) {
    const std::int64_t left = until - now;
    struct timespec wait {
      static_cast<time_t>(left / k_ns_a_second),
          static_cast<long>(left % k_ns_a_second)
    };
    // Woken early by a signal, it looks at the clock and the stop again.
    if (::nanosleep(&wait, nullptr) != 0 && errno != EINTR) {
      return;
    }
  }
}

}  // namespace fyldra::sys
