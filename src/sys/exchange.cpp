// Swapping what two names in one directory name, in one step.
#include "sys/exchange.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <cerrno>

namespace fyldra::sys {

namespace {

// The failure the next exchange is to have, 0 for none.
std::atomic<int>& next_failure() {
  static std::atomic<int> error{0};
  return error;
}

}  // namespace

int exchange_names(int dir, const char* a, const char* b) {
  if (const int failure = next_failure().exchange(0)) {
    return failure;
  }
  return ::renameat2(dir, a, dir, b, RENAME_EXCHANGE) == 0 ? 0 : errno;
}

void fail_next_exchange(int error) {
  next_failure() = error;
}

}  // namespace fyldra::sys
