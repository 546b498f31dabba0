// The real-time clock, which stamps files' times: reading it, and waiting
// for a moment by it.
#include "sys/real_time.hpp"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <utility>

#include "sys/signals.hpp"

namespace fyldra::sys {

namespace {

constexpr std::int64_t k_ns_a_second = 1'000'000'000;

// The hook the tests set, looked for only when one is set.
struct WaitHook {
  std::atomic<bool> set{false};
  std::mutex mutex;
  std::function<void()> call;
};

WaitHook& wait_hook() {
  static WaitHook one;
  return one;
}

void call_wait_hook() {
  if (!wait_hook().set.load(std::memory_order_acquire)) {
    return;
  }
  std::function<void()> call;
  {
    const std::lock_guard lock(wait_hook().mutex);
    call = std::exchange(wait_hook().call, nullptr);
    wait_hook().set.store(false, std::memory_order_release);
  }
  if (call) {
    call();
  }
}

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
  call_wait_hook();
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

void on_next_wait(std::function<void()> hook) {
  const std::lock_guard lock(wait_hook().mutex);
  wait_hook().call = std::move(hook);
  wait_hook().set.store(static_cast<bool>(wait_hook().call),
                        std::memory_order_release);
}

}  // namespace fyldra::sys
