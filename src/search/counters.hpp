// Counts of the work the search does, for the tests and the progress line.
#pragma once

#include <atomic>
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

// The work done so far by every thread, as it is done, for the progress
// line's drawer to read at any moment.
struct LiveCounts {
  std::atomic<std::uint64_t> files_seen{0};  // regular files the walk met
  std::atomic<std::uint64_t> bytes_read{0};
  // Names of size groups whose status was taken to be compared.
  std::atomic<std::uint64_t> names_checked{0};
  // Names replaced, or in a dry run counted to be.
  std::atomic<std::uint64_t> names_linked{0};
  // Bytes of size groups done that were never to be read: what told their
  // files apart came before their ends.
  std::atomic<std::uint64_t> bytes_passed{0};
};

LiveCounts& live_counts();

// Counts `bytes` read of files compared or copied, in the calling thread's
// counters and the live counts.
void count_bytes_read(std::uint64_t bytes);

// Counts a size group of `bytes` in all done, having read `read` of them
// (more where copies read files again).
void count_group_done(std::uint64_t bytes, std::uint64_t read);

// Counts a name replaced (linked or copied), or in a dry run to be, in the
// calling thread's counters and the live counts.
void count_name_linked();

}  // namespace fyldra::search
