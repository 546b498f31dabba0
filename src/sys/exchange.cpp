// Swapping what two names in one directory name, in one step.
#include "sys/exchange.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <utility>

namespace fyldra::sys {

namespace {

// The failure the next exchange is to have, 0 for none.
std::atomic<int>& next_failure() {
  static std::atomic<int> error{0};
  return error;
}

// The hook the tests set, looked for only when one is set.
struct Hook {
  std::atomic<bool> set{false};
  std::mutex mutex;
  std::function<void(int, bool)> call;
  int count = 0;
};

Hook& hook() {
  static Hook one;
  return one;
}

// Calls the hook, if any, for the exchange about to be made or just made.
void call_hook(bool done) {
  if (!hook().set.load(std::memory_order_acquire)) {
    return;
  }
  const std::lock_guard lock(hook().mutex);
  if (hook().call) {
    hook().call(hook().count, done);
    hook().count += done ? 1 : 0;
  }
}

}  // namespace

int exchange_names(int dir, const char* a, const char* b) {
  call_hook(false);
  if (const int failure = next_failure().exchange(0)) {
    call_hook(true);
    return failure;
  }
  const int error =
      ::renameat2(dir, a, dir, b, RENAME_EXCHANGE) == 0 ? 0 : errno;
  call_hook(true);
  return error;
}

void fail_next_exchange(int error) {
  next_failure() = error;
}

void around_exchanges(std::function<void(int, bool)> hook_to_call) {
  const std::lock_guard lock(hook().mutex);
  hook().call = std::move(hook_to_call);
  hook().count = 0;
  hook().set.store(static_cast<bool>(hook().call), std::memory_order_release);
}

}  // namespace fyldra::sys
