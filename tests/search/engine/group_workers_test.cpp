// The size groups linked several at a time: how far they run ahead of the
// output, which is written in group order.
#include "search/engine/group_workers.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <string>
#include <thread>

#include "search/counters.hpp"
#include "search/run.hpp"
#include "search/tuning.hpp"
#include "sys/real_time.hpp"
#include "sys/task_runner.hpp"
#include "temp_tree.hpp"

namespace fyldra::search::engine {
namespace {

// The first group's files are young, so that its names wait to be
// replaced until they have settled, and it waits longer (a hook on the
// wait) until the groups after it, linked on the other threads, have done
// all they may: they begin a window ahead of it at most, so that what they
// keep for their turn stays bounded.
TEST(GroupWorkers, GroupsBeginAWindowAheadOfTheOutputAtMost) {
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  files.rlim_cur = files.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
  sys::set_task_threads(8);
  test::TempTree tree;
  constexpr std::size_t k_groups = k_groups_ahead + 500;
  for (std::size_t i = 0; i < k_groups; ++i) {
    const std::string body(i + 1, 'o');
    const std::string dir = "old/d" + std::to_string(i % 50) + "/";
    tree.file(dir + "a" + std::to_string(i), body);
    tree.file(dir + "b" + std::to_string(i), body);
  }
  // Settled once the settle time is up, however slow the walk (a
  // sanitizer's build) that follows; the young group is still young then.
  constexpr std::int64_t k_settle_ns = 3'000'000'000;
  std::this_thread::sleep_for(
      std::chrono::nanoseconds(k_settle_ns + 100'000'000));
  const std::string young(k_groups + 10, 'y');
  tree.file("young/a", young);
  tree.file("young/b", young);
  // Until the window is full, but for the groups of the first task, which
  // wait behind it (however slow a loaded machine is to fill it), then
  // until the names linked stop growing: a group each.
  sys::on_next_wait([] {
    const auto give_up =
        std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (live_counts().names_linked.load() + k_names_a_real_task <
               k_groups_ahead &&
           std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::uint64_t seen = 0;
    for (int quiet = 0; quiet < 20; ++quiet) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      const std::uint64_t now = live_counts().names_linked.load();
      if (now != seen) {
        seen = now;
        quiet = 0;
      }
    }
  });
  RunSettings settings;
  settings.verbosity = -1;
  settings.settle = k_settle_ns;
  run({tree.path("young"), tree.path("old")}, settings);
  sys::on_next_wait(nullptr);
  EXPECT_EQ(groups_ahead_at_most(), k_groups_ahead);
  EXPECT_EQ(test::inode_of(tree.path("young/a")),
            test::inode_of(tree.path("young/b")));
  EXPECT_EQ(test::inode_of(tree.path("old/d7/a7")),
            test::inode_of(tree.path("old/d7/b7")));
}

}  // namespace
}  // namespace fyldra::search::engine
