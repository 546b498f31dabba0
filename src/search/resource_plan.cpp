// How many descriptors and threads each part of a set's search may use.
#include "search/resource_plan.hpp"

#include <algorithm>
#include <thread>

#include "sys/limits.hpp"

namespace fyldra::search {

namespace {

// Held at once by the walk besides its budget: a child directory opened
// before the shallowest level is given back, and a reopen by components.
constexpr std::size_t k_walk_transient = 3;
// Held at once by a group worker besides its caches: a copy's source and
// target, or a directory opened by components before the oldest cached one
// is closed.
constexpr std::size_t k_worker_transient = 2;
// Below this many descriptors, one group at a time.
constexpr std::size_t k_parallel_groups_from = 1024;
// Opens from several threads meet on the descriptor table's lock: more
// workers than this stop paying off.
constexpr std::size_t k_max_group_workers = 8;
// The threads of a round each cache a few directories and may copy.
constexpr std::size_t k_round_thread_dirs = 4;
constexpr std::size_t k_round_thread_cost =
    k_round_thread_dirs + k_worker_transient;
constexpr std::size_t k_max_round_threads = 16;
constexpr std::size_t k_max_compare_threads = 16;
constexpr std::size_t k_max_walk_threads = 8;
// A group's files kept open between blocks, when the limit allows.
constexpr std::size_t k_max_files = 65536;

}  // namespace

ResourcePlan plan_resources(std::size_t limit, std::size_t in_use,
                            std::size_t cores, std::size_t groups) {
  const std::size_t available = limit > in_use ? limit - in_use : 0;
  cores = std::max<std::size_t>(cores, 1);
  ResourcePlan plan;
  plan.walk_dirs = std::clamp<std::size_t>(
      available > k_walk_transient ? available - k_walk_transient : 0, 1, 1024);
  // They read files the group has open already, or query statuses in a
  // directory the walk has open: no descriptors of their own.
  plan.compare_threads = std::min(cores, k_max_compare_threads);
  plan.walk_threads = std::min(cores, k_max_walk_threads);
  if (available >= k_parallel_groups_from) {
    plan.group_workers = std::max<std::size_t>(
        std::min({k_max_group_workers, cores, groups}), 1);
  }
  const std::size_t each = available / plan.group_workers;
  // A round's threads take up to a quarter, when that pays for two; the
  // worker's own thread is one of them and uses the worker's caches.
  plan.round_thread_dirs = k_round_thread_dirs;
  plan.round_threads = std::clamp<std::size_t>(
      std::min(each / 4 / k_round_thread_cost, cores), 1, k_max_round_threads);
  const std::size_t rounds = (plan.round_threads - 1) * k_round_thread_cost;
  const std::size_t spent = k_worker_transient + rounds;
  const std::size_t rest = each > spent ? each - spent : 0;
  // Of the rest, a third for directories and the remainder for files.
  plan.worker_dirs = std::clamp<std::size_t>(rest / 3, 2, 128);
  plan.worker_files = std::clamp<std::size_t>(
      rest > plan.worker_dirs ? rest - plan.worker_dirs : 1, 1, k_max_files);
  const std::size_t per_worker =
      std::max(plan.worker_dirs + plan.worker_files + k_worker_transient,
               plan.worker_dirs + k_worker_transient + rounds);
  plan.walk_descriptors = plan.walk_dirs + k_walk_transient;
  plan.link_descriptors = plan.group_workers * per_worker;
  plan.descriptors = std::min(
      limit, in_use + std::max(plan.walk_descriptors, plan.link_descriptors));
  return plan;
}

ResourcePlan current_plan(std::size_t groups) {
  return plan_resources(sys::soft_descriptor_limit().value_or(1 << 20),
                        sys::descriptors_in_use(),
                        std::thread::hardware_concurrency(), groups);
}

}  // namespace fyldra::search
