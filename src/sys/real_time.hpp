// The real-time clock, which stamps files' times: reading it, and waiting
// for a moment by it.
#pragma once

#include <cstdint>
#include <functional>

namespace fyldra::sys {

// Now, in nanoseconds since the epoch, by the clock the kernel stamps
// files' status change times with.
std::int64_t real_time_now();

// Waits until `real_time_now` reaches `moment`, for `longest` nanoseconds
// at most (a clock stepped back meanwhile must not hold the caller for
// as long), or until a stop is requested.
void sleep_until_real_time(std::int64_t moment, std::int64_t longest);

// For tests only: `hook` is called once, as the next wait of
// `sleep_until_real_time` begins, as another process might act meanwhile.
void on_next_wait(std::function<void()> hook);

}  // namespace fyldra::sys
