// How many descriptors and threads each part of a set's search may use.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fyldra::search {

// Every budget of the search, derived in one place from the descriptor
// limit, the descriptors already open and the cores, so that all parts
// together never run out of descriptors and an open never fails for lack
// of them.
struct ResourcePlan {
  std::size_t walk_dirs = 1;          // directories the walk keeps open
  std::size_t walk_threads = 1;       // threads querying a listing\'s entries
  std::size_t group_workers = 1;      // size groups linked at once
  std::size_t worker_dirs = 2;        // directories each group worker caches
  std::size_t worker_files = 1;       // files each group worker reads at once
  std::size_t round_threads = 1;      // threads replacing one round's names
  std::size_t round_thread_dirs = 2;  // directories each of those caches
  std::size_t compare_threads = 1;    // threads comparing one tied set
  std::size_t walk_descriptors = 0;   // the most the walk opens at once
  std::size_t link_descriptors = 0;   // the most the linking opens at once
  std::size_t descriptors = 0;  // the most open at once, those in use included
};

// The plan for a process that may open `limit` descriptors, has
// `in_use` open and runs on `cores` cores. With a limit of 8 and the three
// standard streams open, everything runs on one thread with two cached
// directories and one file open at a time.
// At most `groups` group workers are planned: with fewer groups than
// cores, each worker gets more.
ResourcePlan plan_resources(std::size_t limit, std::size_t in_use,
                            std::size_t cores, std::size_t groups = SIZE_MAX);

// The plan for this process now, for `groups` size groups.
ResourcePlan current_plan(std::size_t groups = SIZE_MAX);

}  // namespace fyldra::search
