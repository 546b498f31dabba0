// The budgets of the search fit the descriptor limit they come from.
#include "search/resource_plan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace fyldra::search {
namespace {

// The most descriptors each phase holds at once with `plan`: the walk's
// directories, with a child opened before the shallowest level is given
// back and a reopen by components; a group worker's caches and files while
// comparing, or its caches and the threads of a round while replacing
// (each with its own caches and a copy's two files), and two more either
// way (a copy, or a directory opened by components before the oldest
// cached one is closed).
std::size_t walk_peak(const ResourcePlan& plan) {
  return plan.walk_dirs + 3;
}

std::size_t link_peak(const ResourcePlan& plan) {
  const std::size_t rounds =
      (plan.round_threads - 1) * (plan.round_thread_dirs + 2);
  const std::size_t comparing = plan.worker_dirs + plan.worker_files + 2;
  const std::size_t replacing = plan.worker_dirs + 2 + rounds;
  return plan.group_workers * std::max(comparing, replacing);
}

TEST(ResourcePlan, BudgetsFitTheLimit) {
  constexpr std::size_t k_in_use = 3;
  for (const std::size_t limit : {8UL, 9UL, 12UL, 16UL, 64UL, 256UL, 1024UL,
                                  4096UL, 20000UL, 1048576UL}) {
    for (const std::size_t cores : {1UL, 2UL, 15UL, 64UL}) {
      SCOPED_TRACE("limit " + std::to_string(limit) + ", " +
                   std::to_string(cores) + " cores");
      const ResourcePlan plan = plan_resources(limit, k_in_use, cores);
      EXPECT_LE(k_in_use + walk_peak(plan), limit);
      EXPECT_LE(k_in_use + link_peak(plan), limit);
      EXPECT_GE(plan.worker_dirs, 2u) << "a pair's two directories";
      EXPECT_GE(plan.worker_files, 1u);
      EXPECT_LE(plan.descriptors, limit);
      EXPECT_LE(plan.group_workers, cores);
    }
  }
}

TEST(ResourcePlan, SmallLimitsRunOnOneThread) {
  const ResourcePlan plan = plan_resources(8, 3, 15);
  EXPECT_EQ(plan.group_workers, 1u);
  EXPECT_EQ(plan.round_threads, 1u);
  EXPECT_EQ(plan.worker_dirs, 2u);
  EXPECT_EQ(plan.worker_files, 1u);
}

}  // namespace
}  // namespace fyldra::search
