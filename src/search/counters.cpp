// Counts of the work the search does, for the tests and the progress line.
#include "search/counters.hpp"

namespace fyldra::search {

Counters& counters() {
  thread_local Counters values;
  return values;
}

LiveCounts& live_counts() {
  // Never destroyed: worker threads may count until the process ends.
  static LiveCounts* const counts = new LiveCounts;
  return *counts;
}

void count_bytes_read(std::uint64_t bytes) {
  counters().bytes_read += bytes;
  live_counts().bytes_read.fetch_add(bytes, std::memory_order_relaxed);
}

void count_group_done(std::uint64_t bytes, std::uint64_t read) {
  if (bytes > read) {
    live_counts().bytes_passed.fetch_add(bytes - read,
                                         std::memory_order_relaxed);
  }
}

void count_name_linked() {
  counters().names_linked++;
  live_counts().names_linked.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace fyldra::search
