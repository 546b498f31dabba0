// Skipping the tests that need root when the suite runs as another user.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

namespace fyldra::test {

// Whether the suite runs as root, which alone can mount a file system or
// start a child as uid 65534.
inline bool running_as_root() {
  return ::geteuid() == 0;
}

}  // namespace fyldra::test

// In a test body: when the suite does not run as root, skips the test with
// "needs root: " and `what` (say, "mounting a tmpfs"), so the skip names its
// reason. Further text may follow with <<.
#define SKIP_UNLESS_ROOT(what)              \
  if (::fyldra::test::running_as_root()) {  \
  } else /* NOLINT(readability-braces-*) */ \
    GTEST_SKIP() << "needs root: " << (what)
