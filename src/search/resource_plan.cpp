// How many descriptors and threads each part of a set's search may use.
#include "search/resource_plan.hpp"

#include <algorithm>

#include "search/tuning.hpp"
#include "sys/limits.hpp"

namespace fyldra::search {

namespace {

// Held by a group besides its caches: while comparing, a directory being
// opened by components before the oldest cached one is closed; while
// replacing, the first and second files held and a copy's target (or the
// first file held and a directory being opened).
constexpr std::size_t k_group_comparing = 2;
constexpr std::size_t k_group_replacing = 3;

}  // namespace

ResourcePlan plan_resources(std::size_t limit, std::size_t in_use,
                            std::size_t cores, std::size_t groups) {
  const std::size_t available = limit > in_use ? limit - in_use : 0;
  ResourcePlan plan;
  // Threads beyond the first each hold a task's descriptors: at most half
  // of what there is goes to them.
  plan.threads = std::clamp<std::size_t>(
      std::min(cores, available / 2 / k_task_descriptors), 1, k_max_threads);
  plan.opening_threads = std::min(plan.threads, k_opening_threads);
  const std::size_t walk_threads =
      plan.threads > 1 ? plan.threads * k_walk_thread_descriptors : 1;
  plan.walk_dirs = std::clamp<std::size_t>(
      available > walk_threads + 2 ? available - walk_threads - 2 : 0, 1,
      k_max_walk_dirs);
  plan.walk_descriptors =
      plan.walk_dirs + std::max<std::size_t>(walk_threads, 3);

  const std::size_t tasks =
      plan.threads > 1 ? plan.threads * k_task_descriptors : 0;
  const std::size_t for_groups = available > tasks ? available - tasks : 0;
  if (for_groups >= k_parallel_groups_from) {
    plan.group_workers =
        std::max<std::size_t>(std::min({plan.threads, groups}), 1);
  }
  const std::size_t each = for_groups / plan.group_workers;
  const std::size_t rest =
      each > k_group_replacing ? each - k_group_replacing : 0;
  // Of the rest, a share for directories and the remainder for files.
  plan.worker_dirs = std::clamp<std::size_t>(rest / k_rest_to_a_worker_dir, 2,
                                             k_max_worker_dirs);
  plan.worker_files = std::clamp<std::size_t>(
      rest > plan.worker_dirs ? rest - plan.worker_dirs : 1, 1,
      k_max_kept_files);
  // While replacing, a group still holds files of its families open (half
  // its files at most, see sort_into_families).
  const std::size_t per_group =
      plan.worker_dirs + std::max(plan.worker_files + k_group_comparing,
                                  plan.worker_files / 2 + k_group_replacing);
  plan.link_descriptors = plan.group_workers * per_group + tasks;
  plan.descriptors = std::min(
      limit, in_use + std::max(plan.walk_descriptors, plan.link_descriptors));
  return plan;
}

ResourcePlan current_plan(std::size_t groups) {
  return plan_resources(sys::soft_descriptor_limit().value_or(1 << 20),
                        sys::descriptors_in_use(), sys::usable_cores(), groups);
}

}  // namespace fyldra::search
