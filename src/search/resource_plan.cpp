// How many descriptors and threads each part of a set's search may use.
#include "search/resource_plan.hpp"

#include <algorithm>
#include <thread>

#include "sys/limits.hpp"

namespace fyldra::search {

namespace {

// Held at once besides the caches: a copy's source and target, or a walk's
// child directory while its parent is open, plus a reopen by components.
constexpr std::size_t k_transient = 3;
// Below this many descriptors per worker, one group at a time.
constexpr std::size_t k_parallel_groups_from = 1024;
constexpr std::size_t k_max_group_workers = 8;
// A round's threads each cache a few directories and may copy.
constexpr std::size_t k_round_thread_dirs = 4;
constexpr std::size_t k_round_thread_cost = k_round_thread_dirs + 2;
constexpr std::size_t k_max_round_threads = 16;
constexpr std::size_t k_max_compare_threads = 16;
constexpr std::size_t k_max_walk_threads = 8;

}  // namespace

ResourcePlan plan_resources(std::size_t limit, std::size_t in_use,
                            std::size_t cores) {
  const std::size_t available = limit > in_use ? limit - in_use : 0;
  const std::size_t usable =
      available > k_transient ? available - k_transient : 0;
  ResourcePlan plan;
  plan.walk_dirs = std::clamp<std::size_t>(usable, 1, 1024);
  plan.round_thread_dirs = k_round_thread_dirs;
  cores = std::max<std::size_t>(cores, 1);
  // They read files the group has open already, or query statuses in a
  // directory the walk has open.
  plan.compare_threads = std::min(cores, k_max_compare_threads);
  plan.walk_threads = std::min(cores, k_max_walk_threads);
  if (usable >= k_parallel_groups_from) {
    plan.group_workers = std::min(k_max_group_workers, cores);
  }
  const std::size_t each = usable / plan.group_workers;
  // A round's threads take a quarter, when that pays for at least two.
  const std::size_t for_rounds = each / 4;
  plan.round_threads =
      std::clamp<std::size_t>(std::min(for_rounds / k_round_thread_cost, cores),
                              1, k_max_round_threads);
  const std::size_t rest =
      each -
      (plan.round_threads > 1 ? plan.round_threads * k_round_thread_cost : 0);
  // Of the rest, a third for directories and the remainder for files.
  plan.worker_dirs = std::clamp<std::size_t>(rest / 3, 2, 128);
  plan.worker_files = std::clamp<std::size_t>(
      rest > plan.worker_dirs ? rest - plan.worker_dirs : 1, 1, 4096);
  const std::size_t per_worker =
      plan.worker_dirs + plan.worker_files + 2 +
      (plan.round_threads > 1 ? plan.round_threads * k_round_thread_cost : 0);
  plan.descriptors = std::min(
      limit, in_use + k_transient +
                 std::max(plan.walk_dirs, plan.group_workers * per_worker));
  return plan;
}

ResourcePlan current_plan() {
  return plan_resources(sys::soft_descriptor_limit().value_or(1 << 20),
                        sys::descriptors_in_use(),
                        std::thread::hardware_concurrency());
}

}  // namespace fyldra::search
