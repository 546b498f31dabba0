// The budgets of the search fit the descriptor limit they come from.
#include "search/resource_plan.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "privilege.hpp"
#include "search/engine/group_workers.hpp"
#include "search/tuning.hpp"
#include "search/walk/size_map.hpp"
#include "search/walk/walk.hpp"
#include "sys/fd.hpp"
#include "sys/out_stream.hpp"
#include "sys/task_runner.hpp"
#include "temp_tree.hpp"

namespace fyldra::search {
namespace {

// The plan's own word for what each phase may open fits the limit; that
// the phases keep to their word, PhasesOpenNoMoreThanPlanned shows.
TEST(ResourcePlan, BudgetsFitTheLimit) {
  constexpr std::size_t k_in_use = 3;
  for (const std::size_t limit : {8UL, 9UL, 12UL, 16UL, 64UL, 256UL, 1024UL,
                                  4096UL, 20000UL, 1048576UL}) {
    for (const std::size_t cores : {1UL, 2UL, 15UL, 64UL, 1000UL}) {
      SCOPED_TRACE("limit " + std::to_string(limit) + ", " +
                   std::to_string(cores) + " cores");
      const ResourcePlan plan = plan_resources(limit, k_in_use, cores);
      EXPECT_LE(k_in_use + plan.walk_descriptors, limit);
      EXPECT_LE(k_in_use + plan.link_descriptors, limit);
      EXPECT_GE(plan.worker_dirs, 2u) << "a pair's two directories";
      EXPECT_GE(plan.worker_files, 1u);
      EXPECT_LE(plan.descriptors, limit);
      EXPECT_LE(plan.threads, cores);
      EXPECT_LE(plan.threads, k_max_threads) << "however many cores";
      EXPECT_LE(plan.group_workers, plan.threads);
      EXPECT_EQ(plan.opening_threads, std::min(plan.threads, k_opening_threads))
          << "the descriptor table's lock allows few";
    }
  }
}

TEST(ResourcePlan, SmallLimitsRunOnOneThread) {
  const ResourcePlan plan = plan_resources(8, 3, 15);
  EXPECT_EQ(plan.threads, 1u);
  EXPECT_EQ(plan.group_workers, 1u);
  EXPECT_EQ(plan.worker_dirs, 2u);
  EXPECT_EQ(plan.worker_files, 1u);
}

// A tree that makes every phase open what it may: a deep chain and a
// broad tree for the walk; one group of many names over many directories, with
// many families of like size (played at once as root) and one large family (a
// round on several threads); long middles read on several threads; and, as
// root, a member on another file system, where a copy is made.
void build_busy_tree(const test::TempTree& tree) {
  // Each level holds files beside its subdirectory, so that the walk
  // keeps it open, or gives it back and opens it again, on the way down.
  std::string deep = "deep";
  for (int level = 0; level < 40; ++level) {
    deep += "/d";
    for (int file = 0; file < 6; ++file) {
      tree.file(deep + "/f" + std::to_string(file), "deep family\n");
    }
  }
  // Many directories of two subdirectories each: the walk lists a whole
  // level before the next, and each keeps its directory open for the
  // subdirectory still waiting, while its budget lasts.
  for (int dir = 0; dir < 300; ++dir) {
    for (const char* sub : {"/a", "/b"}) {
      tree.file("broad/d" + std::to_string(dir) + sub + "/f", "broad\n");
    }
  }
  for (int dir = 0; dir < 40; ++dir) {
    for (int family = 0; family < 20; ++family) {
      tree.file("wide/d" + std::to_string(dir) + "/x" + std::to_string(family),
                "family " + std::to_string(10 + family) + "\n");
    }
    for (int copy = 0; copy < 5; ++copy) {
      tree.file("big/d" + std::to_string(dir) + "/y" + std::to_string(copy),
                "one large family\n");
    }
  }
  const std::string middle(std::size_t{5} << 20, 'm');
  for (int copy = 0; copy < 4; ++copy) {
    tree.file("long/z" + std::to_string(copy), middle);
  }
  if (test::running_as_root()) {
    tree.file("m/y", "one large family\n");
  }
}

// The most descriptors the walk and the linking had open at once in a
// child limited to `limit` of them, and what their plans allowed.
struct Peaks {
  int walk = -1;
  int walk_budget = 0;
  int link = -1;
  int link_budget = 0;
};

Peaks peaks_under_limit(const std::string& root, std::size_t limit,
                        bool dry_run, const std::string& scratch) {
  const std::string report = scratch + "/report";
  const std::string result = scratch + "/peaks";
  const pid_t child = fork();
  if (child == 0) {
    const int out = open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const rlimit files{limit, limit};
    if (out < 0 || dup2(out, 1) < 0 || setrlimit(RLIMIT_NOFILE, &files) != 0) {
      _exit(2);
    }
    RunSettings settings;
    settings.dry_run = dry_run;
    sys::OwnedDescriptors& owned = sys::owned_descriptors();
    const ResourcePlan walk_plan = current_plan();
    sys::set_task_threads(walk_plan.threads);
    const int base = owned.now();
    owned.reset_peak();
    walk::CollectedFiles collected =
        walk::walk_targets({root}, settings, walk_plan);
    const int walk = owned.peak() - base;
    walk::SizeMap groups = walk::size_map(collected);
    const ResourcePlan plan = current_plan(groups.size());
    sys::set_task_threads(plan.threads);
    owned.reset_peak();
    engine::link_size_groups(groups, collected.paths, settings, plan,
                             sys::standard_output());
    const int link = owned.peak() - base;
    FILE* peaks = std::fopen(result.c_str(), "w");
    if (peaks == nullptr ||
        std::fprintf(peaks, "%d %zu %d %zu\n", walk, walk_plan.walk_descriptors,
                     link, plan.link_descriptors) < 0 ||
        std::fclose(peaks) != 0) {
      _exit(3);
    }
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  Peaks peaks;
  const std::string text = test::read_file(result);
  std::sscanf(text.c_str(), "%d %d %d %d", &peaks.walk, &peaks.walk_budget,
              &peaks.link, &peaks.link_budget);
  return peaks;
}

// Each phase, run for real, opens at most what the plan gave it: a step
// that opens descriptors the plan does not count fails here.
TEST(ResourcePlan, PhasesOpenNoMoreThanPlanned) {
  test::TempTree tree;
  std::optional<test::TmpfsMount> mount;
  if (test::running_as_root()) {
    mount.emplace(tree.path("m"), "1m");
    ASSERT_TRUE(mount->mounted());
  }
  build_busy_tree(tree);
  test::TempTree scratch;
  const std::string pristine = scratch.path("pristine");
  ASSERT_EQ(
      std::system(("cp -a '" + tree.root() + "/.' '" + pristine + "'").c_str()),
      0);
  for (const std::size_t limit : {16UL, 40UL, 256UL, 4096UL}) {
    for (const bool dry_run : {true, false}) {
      SCOPED_TRACE("limit " + std::to_string(limit) +
                   (dry_run ? ", dry run" : ", real run"));
      if (!dry_run) {
        // A fresh tree for each real run; the mount stays where it is.
        const std::string reset = "find '" + tree.root() +
                                  "' -mindepth 1 -maxdepth 1 ! -name m "
                                  "-exec rm -rf {} + && cp -a '" +
                                  pristine + "/.' '" + tree.root() + "'";
        ASSERT_EQ(std::system(reset.c_str()), 0);
      }
      const Peaks peaks =
          peaks_under_limit(tree.root(), limit, dry_run, scratch.root());
      std::printf("limit %zu%s: walk %d of %d, linking %d of %d\n", limit,
                  dry_run ? " (dry)" : "", peaks.walk, peaks.walk_budget,
                  peaks.link, peaks.link_budget);
      EXPECT_GT(peaks.walk, 0);
      EXPECT_LE(peaks.walk, peaks.walk_budget);
      EXPECT_GT(peaks.link, 0);
      EXPECT_LE(peaks.link, peaks.link_budget);
    }
  }
}

}  // namespace
}  // namespace fyldra::search
