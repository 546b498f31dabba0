// Limits of the process that budgets are sized from.
#pragma once

#include <cerrno>
#include <cstddef>
#include <functional>
#include <optional>

namespace fyldra::sys {

// Whether `error` says that the process or the system has no descriptor
// left to open another file.
inline bool out_of_descriptors(int error) {
  return error == EMFILE || error == ENFILE;
}

// Runs `open`, which returns 0 or the errno of its failure, again while
// it finds no descriptor free, `tries` times at most, yielding in between:
// the process's other threads give theirs back as they end their reads.
// Returns what the last one returned.
int retry_out_of_descriptors(int tries, const std::function<int()>& open);

// The soft limit on open descriptors, or nothing when it cannot be read or
// is unlimited; callers size their descriptor budgets from it.
std::optional<std::size_t> soft_descriptor_limit();

// How many descriptors the process has open now (the standard three when
// that cannot be read).
std::size_t descriptors_in_use();

// How many cores this process may run on (its affinity mask, as taskset
// or a cgroup's cpuset sets it); at least 1.
std::size_t usable_cores();

// Grows the process's descriptor table to hold `count` descriptors now,
// while one thread runs: growing it later, with threads running, makes
// every one of them wait for the old table to be retired.
void reserve_descriptor_table(std::size_t count);

}  // namespace fyldra::sys
