// The report of a dry run made on several threads: its lines are those
// made on one, whatever the threads are free to do; and a stop ends it.
#include "search/engine/dry_report.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

#include "search/counters.hpp"
#include "search/engine/group_from_tree.hpp"
#include "sys/fd.hpp"
#include "sys/limits.hpp"
#include "sys/out_stream.hpp"
#include "sys/signals.hpp"
#include "sys/task_runner.hpp"
#include "temp_tree.hpp"

namespace fyldra::search::engine {
namespace {

// The report of a dry run over the one size group under `root`, made on
// `threads` threads into the file at `path`.
std::string report_of(const std::string& root, std::size_t threads,
                      const std::string& path) {
  RunSettings settings;
  settings.dry_run = true;
  GroupFromTree from(root, settings);
  const sys::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
  sys::OutStream report(fd.get());
  report.set_block_mode(8192);
  GroupOutput out(report);
  report_dry_run(std::move(from.group), std::move(from.families), settings, out,
                 threads);
  EXPECT_TRUE(report.flush());
  return test::read_file(path);
}

// A family long enough that its report is made on several threads, made
// while every thread but the one making it waits for it to end: it ends,
// with the lines it has on one thread.
TEST(DryReport, ALongReportEndsWithNoOtherThreadFree) {
  test::TempTree tree;
  constexpr std::size_t k_family = 100;  // 4,950 lines
  for (std::size_t i = 0; i < k_family; ++i) {
    tree.file("t/f" + std::to_string(i), "the same contents\n");
  }
  const std::string alone = report_of(tree.path("t"), 1, tree.path("alone"));
  EXPECT_EQ(std::count(alone.begin(), alone.end(), '\n'),
            k_family * (k_family - 1) / 2);

  // Two threads: one waits for the other's report, which may then use no
  // thread but its own.
  sys::set_task_threads(2);
  std::mutex mutex;
  std::condition_variable done;
  bool reported = false;
  bool waited_out = false;
  std::string made;
  sys::run_tasks(2, 2, [&](std::size_t task) {
    if (task == 0) {
      std::unique_lock lock(mutex);
      waited_out = !done.wait_for(lock, std::chrono::seconds(20),
                                  [&] { return reported; });
      return;
    }
    made = report_of(tree.path("t"), 2, tree.path("made"));
    {
      const std::lock_guard lock(mutex);
      reported = true;
    }
    done.notify_one();
  });
  sys::set_task_threads(sys::usable_cores());
  EXPECT_FALSE(waited_out) << "the report waited for a thread";
  EXPECT_EQ(made, alone);
}

// A dry run counts the names a real run would replace, each once: every
// name but those of the file that stays, here each file named twice. Made
// on one thread, and on two for a report long enough to be made on
// several.
TEST(DryReport, CountsTheNamesARealRunWouldReplace) {
  for (const std::size_t family : {std::size_t{5}, std::size_t{100}}) {
    for (const std::size_t threads : {std::size_t{1}, std::size_t{2}}) {
      SCOPED_TRACE(std::to_string(family) + " files on " +
                   std::to_string(threads) + " threads");
      test::TempTree tree;
      for (std::size_t i = 0; i < family; ++i) {
        tree.file("t/f" + std::to_string(i), "the same contents\n");
        tree.link("t/f" + std::to_string(i), "t/g" + std::to_string(i));
      }
      counters() = Counters{};
      report_of(tree.path("t"), threads, tree.path("report"));
      EXPECT_EQ(counters().names_linked, 2 * family - 2);
    }
  }
}

// A stop asked for ends the report at once, however it is made: on this
// thread or on several, its group's turn come or before it. Each case in a
// child process of its own, as a stop is never taken back.
TEST(DryReport, EndsAtAStopAskedFor) {
  test::TempTree tree;
  for (std::size_t i = 0; i < 100; ++i) {  // 4,950 lines
    tree.file("t/f" + std::to_string(i), "the same contents\n");
  }
  for (const std::size_t threads : {std::size_t{1}, std::size_t{2}}) {
    for (const bool turn : {true, false}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, " +
                   (turn ? "its turn come" : "before its turn"));
      EXPECT_EXIT(
          {
            RunSettings settings;
            settings.dry_run = true;
            GroupFromTree from(tree.path("t"), settings);
            sys::request_stop();
            const sys::Fd fd(::open(tree.path("report").c_str(),
                                    O_WRONLY | O_CREAT | O_TRUNC, 0644));
            sys::OutStream report(fd.get());
            OrderedOutput ordered(2, report, std::size_t{1} << 20, nullptr);
            GroupOutput first(ordered, 0);
            GroupOutput direct(report);
            GroupOutput later(ordered, 1);
            report_dry_run(std::move(from.group), std::move(from.families),
                           settings, turn ? direct : later, threads);
            later.finish(Counters{});
            first.finish(Counters{});
            std::_Exit(report.flush() &&
                               test::read_file(tree.path("report")).empty()
                           ? 0
                           : 1);
          },
          ::testing::ExitedWithCode(0), "");
    }
  }
}

}  // namespace
}  // namespace fyldra::search::engine
