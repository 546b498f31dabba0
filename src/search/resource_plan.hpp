// How many descriptors and threads each part of a set's search may use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "search/tuning.hpp"

namespace fyldra::search {

// Every budget of the search, derived in one place from the descriptor
// limit, the descriptors already open and the cores, so that all parts
// together stay within the limit. Where an open still finds none free
// (descriptors the plan does not know of, held by the process's other
// threads), each part gives back what it keeps and tries again: the walk
// waits for one to be given back, a group closes its kept files and
// cached directories. Every parallel step runs on the one task runner, at
// most `threads` tasks at once.
struct ResourcePlan {
  std::size_t threads = 1;           // tasks running at once, the caller's too
  std::size_t opening_threads = 1;   // of them, those that open and close
  std::size_t walk_dirs = 1;         // directories the walk keeps open
  std::size_t group_workers = 1;     // size groups linked at once
  std::size_t worker_dirs = 2;       // directories each group caches
  std::size_t worker_files = 1;      // files each group keeps open to compare
  std::size_t walk_descriptors = 0;  // the most the walk opens at once
  std::size_t link_descriptors = 0;  // the most the linking opens at once
  std::size_t descriptors = 0;  // the most open at once, those in use included
};

// Held at once by a task of a group's step that runs on a thread of its
// own (a directory's replacements or opens): the directories it caches,
// one being opened by components, the second file it holds and a copy's
// target.
inline constexpr std::size_t k_task_descriptors = k_task_cached_dirs + 4;
// Held at once by a thread of the walk: the directory it lists, and one
// being opened by components.
inline constexpr std::size_t k_walk_thread_descriptors = 3;

// The plan for a process that may open `limit` descriptors, has
// `in_use` open and runs on `cores` cores. With a limit of 8 and the three
// standard streams open, everything runs on one thread with two cached
// directories and one file open at a time.
// At most `groups` group workers are planned: with fewer groups than
// cores, each worker gets more.
ResourcePlan plan_resources(std::size_t limit, std::size_t in_use,
                            std::size_t cores, std::size_t groups = SIZE_MAX);

// `plan` for a step that runs on its calling thread alone, opening and
// closing there too: within a task already running beside others.
inline ResourcePlan one_thread_plan(ResourcePlan plan) {
  plan.threads = 1;
  plan.opening_threads = 1;
  return plan;
}

// The plan for this process now, for `groups` size groups.
ResourcePlan current_plan(std::size_t groups = SIZE_MAX);

}  // namespace fyldra::search
