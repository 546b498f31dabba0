// Counts of the work the search does, for the tests and the progress line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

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

// Adds `more` to the calling thread's counters.
void add_counters(const Counters& more);

// Whether tasks may add more as they run (see sys::run_growing_tasks).
enum class TaskCount { fixed, growing };

// Runs `task(i)` for every i in [0, count) on up to `width` threads (see
// sys::run_tasks) and adds what all the tasks counted to the calling
// thread's counters.
void run_tasks_counted(std::size_t count, std::size_t width,
                       const std::function<void(std::size_t)>& task,
                       TaskCount tasks = TaskCount::fixed);

// Runs `each(i)` for every i in [0, count), `per_task` of them a task, on
// up to `width` threads (one task runs on the calling thread alone), and
// adds what they counted to the calling thread's counters.
void for_each_counted(std::size_t count, std::size_t per_task,
                      std::size_t width,
                      const std::function<void(std::size_t)>& each);

// Cuts items [0, count) into tasks of consecutive items whose weights add
// up to at least `per_task` (the last may weigh less): where each task
// starts, and `count` last.
std::vector<std::size_t> task_starts(
    std::size_t count, std::uint64_t per_task,
    const std::function<std::uint64_t(std::size_t)>& weight);

}  // namespace fyldra::search
