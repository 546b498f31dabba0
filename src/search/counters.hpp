// Counts of the work the search does, for the tests and the progress line.
#pragma once

#include <cstdint>

namespace fyldra::search {

// Work done by the search, counted exactly so that tests can hold the
// engine to its promises (each byte read at most once, no status queries
// beyond those stated) and the progress line can show it.
struct Counters {
  std::uint64_t status_queries = 0;
  std::uint64_t files_opened = 0;
  std::uint64_t bytes_read = 0;
  // Pairs reported as linked or copied, or that a dry run would link.
  std::uint64_t names_linked = 0;

  Counters& operator+=(const Counters& more) {
    status_queries += more.status_queries;
    files_opened += more.files_opened;
    bytes_read += more.bytes_read;
    names_linked += more.names_linked;
    return *this;
  }
  Counters operator-(const Counters& earlier) const {
    return Counters{status_queries - earlier.status_queries,
                    files_opened - earlier.files_opened,
                    bytes_read - earlier.bytes_read,
                    names_linked - earlier.names_linked};
  }
};

// The calling thread's counters. Worker threads hand theirs to the thread
// that runs the set when a group is done, so there they add up to the whole
// run; tests reset them between runs.
Counters& counters();

}  // namespace fyldra::search
