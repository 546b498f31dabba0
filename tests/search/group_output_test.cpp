// The output of groups linked at once: in group order, within its budget.
#include "search/group_output.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "search/tuning.hpp"
#include "sys/fd.hpp"
#include "sys/limits.hpp"
#include "sys/task_runner.hpp"
#include "temp_tree.hpp"

namespace fyldra::search {
namespace {

// Line `line` of group `group`; every fifth group has a long middle line,
// longer than a group gathers before handing its lines on.
std::string line_of(std::size_t group, int line) {
  std::string text =
      "group " + std::to_string(group) + " line " + std::to_string(line);
  if (group % 5 == 0 && line == 1) {
    text.append(100000, 'x');
  }
  return text + "\n";
}

// Groups of several lines each, linked by `threads` threads that take
// them in order and take their time, with `budget` bytes for the groups
// waiting for their turn: the report is what one thread would write. With
// `deferring`, a group that finds no room leaves its other lines to be
// made once its turn comes.
std::string report_of(std::size_t groups, std::size_t threads,
                      std::size_t budget, bool deferring = false) {
  test::TempTree tree;
  const sys::Fd fd(
      ::open(tree.path("report").c_str(), O_WRONLY | O_CREAT, 0644));
  sys::OutStream report(fd.get());
  std::size_t written_groups = 0;
  // Deferred lines are made on the threads that run tasks.
  sys::set_task_threads(threads);
  OrderedOutput ordered(
      groups, report, budget,
      [&](const Counters& counted) { written_groups = counted.names_linked; },
      deferring ? threads : 1);
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (std::size_t t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      std::mt19937 random(static_cast<unsigned>(t));
      for (std::size_t index; (index = next++) < groups;) {
        ordered.wait_for_room(index, 4);
        GroupOutput out(ordered, index);
        for (int line = 0; line < 3; ++line) {
          std::this_thread::sleep_for(
              std::chrono::microseconds(random() % 300));
          if (!deferring) {
            out.report(line_of(index, line));
          } else if (!out.report_if_room(line_of(index, line))) {
            if (out.defer(64, 2 - line, [index, line](GroupOutput& direct) {
                  for (int later = line + 1; later < 3; ++later) {
                    direct.report(line_of(index, later));
                  }
                })) {
              break;
            }
            out.hand_on_waiting();
          }
        }
        Counters counted;
        counted.names_linked = 1;
        out.finish(counted);
      }
    });
  }
  for (std::thread& worker : workers) {
    worker.join();
  }
  report.flush();
  EXPECT_EQ(written_groups, groups) << "each group counted once written";
  return test::read_file(tree.path("report"));
}

TEST(OrderedOutput, GroupsAreWrittenInOrderWhateverThreadsDo) {
  std::string expected;
  for (std::size_t group = 0; group < 60; ++group) {
    for (int line = 0; line < 3; ++line) {
      expected += line_of(group, line);
    }
  }
  const struct {
    std::size_t threads;
    std::size_t budget;
    const char* why;
  } rows[] = {
      {1, 1 << 20, "one thread"},
      {8, 1 << 20, "eight threads, room for everything"},
      {8, 20, "eight threads, room for not even one line: each waits"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(report_of(60, row.threads, row.budget), expected);
    EXPECT_EQ(report_of(60, row.threads, row.budget, true), expected)
        << "deferring";
  }
}

// While the first group has not written, the groups after it keep their
// lines only within the budget: those that would pass it wait.
TEST(OrderedOutput, WaitingGroupsKeepWithinTheirBudget) {
  constexpr std::size_t k_groups = 41;
  constexpr std::size_t k_line = 1000;
  constexpr std::size_t k_budget = 4 * k_line;
  test::TempTree tree;
  const sys::Fd fd(
      ::open(tree.path("report").c_str(), O_WRONLY | O_CREAT, 0644));
  sys::OutStream report(fd.get());
  OrderedOutput ordered(k_groups, report, k_budget, nullptr);
  const std::string line(k_line - 1, 'x');
  std::atomic<std::size_t> kept{0};
  std::vector<std::thread> later;
  for (std::size_t index = 1; index < k_groups; ++index) {
    later.emplace_back([&, index] {
      ordered.write(index, Lines::report, line + "\n");
      ++kept;
      ordered.finish(index, Counters{});
    });
  }
  // Those that could keep their line do so; the others wait for the first
  // group, however long it takes.
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (kept + ordered.waiting() < k_groups - 1 &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(kept.load(), k_budget / k_line);
  EXPECT_EQ(ordered.waiting(), k_groups - 1 - k_budget / k_line);
  ordered.write(0, Lines::report, "first\n");
  ordered.finish(0, Counters{});
  for (std::thread& thread : later) {
    thread.join();
  }
  EXPECT_EQ(kept.load(), k_groups - 1);
  report.flush();
  EXPECT_EQ(test::read_file(tree.path("report")).size(),
            6 + (k_groups - 1) * k_line);
}

// A group that finds no room for its lines before its turn goes on at
// once, leaving the rest to the thread that writes; what the rest counts
// is the group's. The work that may wait so is bounded too.
TEST(OrderedOutput, AGroupWithNoRoomLeavesTheRestWithoutWaiting) {
  test::TempTree tree;
  const sys::Fd fd(
      ::open(tree.path("report").c_str(), O_WRONLY | O_CREAT, 0644));
  sys::OutStream report(fd.get());
  std::uint64_t linked = 0;
  OrderedOutput ordered(3, report, 10, [&](const Counters& counted) {
    linked = counted.names_linked;
  });
  // More than the budget, in a line gathered and in one handed on.
  const std::string gathered = "second, more than the budget\n";
  const std::string handed_on = std::string(k_gathered_bytes, 'x') + "\n";
  std::thread later([&] {
    GroupOutput second(ordered, 1);
    EXPECT_FALSE(second.report_if_room(gathered));
    EXPECT_FALSE(second.defer(k_deferred_bytes + 1, 0, [](GroupOutput&) {}))
        << "beyond the budget of deferred work";
    EXPECT_TRUE(second.defer(100, 1, [](GroupOutput& direct) {
      direct.report("second, rest\n");
      counters().names_linked += 2;
    }));
    Counters counted;
    counted.names_linked = 1;
    second.finish(counted);
    GroupOutput third(ordered, 2);
    EXPECT_FALSE(third.report_if_room(handed_on));
    third.finish(Counters{});  // what it gathered waits with it
  });
  later.join();  // no wait for the first group
  GroupOutput first(ordered, 0);
  first.report("first\n");
  first.finish(Counters{});
  report.flush();
  EXPECT_EQ(test::read_file(tree.path("report")),
            "first\n" + gathered + "second, rest\n" + handed_on);
  EXPECT_EQ(linked, 3U);
}

// The group whose turn it is writes its lines at once and keeps none,
// however many: the budget is for the groups after it.
TEST(OrderedOutput, TheGroupWhoseTurnItIsWritesAtOnce) {
  constexpr std::size_t k_budget = 100;
  test::TempTree tree;
  const sys::Fd fd(
      ::open(tree.path("report").c_str(), O_WRONLY | O_CREAT, 0644));
  sys::OutStream report(fd.get());
  OrderedOutput ordered(2, report, k_budget, nullptr);
  const std::string line(k_budget - 1, 'x');
  for (int k = 0; k < 3; ++k) {
    ordered.write(0, Lines::report, line + "\n");
  }
  EXPECT_TRUE(ordered.has_room(k_budget));
  report.flush();
  EXPECT_EQ(test::read_file(tree.path("report")).size(), 3 * k_budget);
  ordered.finish(0, Counters{});
  ordered.finish(1, Counters{});
}

// The short rests of consecutive groups are made at once, on several
// threads, into memory, and written in order, each after what its group
// kept: their failure lines as well as their report lines.
TEST(OrderedOutput, ShortRestsMadeAtOnceWriteAllTheirLines) {
  constexpr std::size_t k_groups = 4;
  test::TempTree tree;
  const sys::Fd fd(
      ::open(tree.path("report").c_str(), O_WRONLY | O_CREAT, 0644));
  sys::OutStream report(fd.get());
  sys::set_task_threads(4);
  OrderedOutput ordered(k_groups, report, 10, nullptr, 4);
  std::string expected = "first\n";
  std::string expected_failures;
  for (std::size_t index = 1; index < k_groups; ++index) {
    const std::string group = "group " + std::to_string(index);
    GroupOutput out(ordered, index);
    EXPECT_FALSE(out.report_if_room(group + ", more than the budget\n"));
    EXPECT_TRUE(out.defer(64, 2, [group](GroupOutput& direct) {
      direct.report(group + ", rest\n");
      direct.failure(group + ", failure\n");
    }));
    out.finish(Counters{});
    expected += group + ", more than the budget\n" + group + ", rest\n";
    expected_failures += group + ", failure\n";
  }
  testing::internal::CaptureStderr();
  GroupOutput first(ordered, 0);
  first.report("first\n");
  first.finish(Counters{});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), expected_failures);
  sys::set_task_threads(sys::usable_cores());
  report.flush();
  EXPECT_EQ(test::read_file(tree.path("report")), expected);
}

// A long rest is made once its group's turn comes, by the thread that
// writes, straight to the report: never into memory, however many long
// rests follow one another.
TEST(OrderedOutput, ALongRestWritesAsItGoes) {
  constexpr std::size_t k_groups = 3;
  test::TempTree tree;
  const std::string path = tree.path("report");
  const sys::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT, 0644));
  sys::OutStream report(fd.get());
  sys::set_task_threads(4);
  OrderedOutput ordered(k_groups, report, 10, nullptr, 4);
  std::vector<bool> written_at_once(k_groups);
  for (std::size_t index = 1; index < k_groups; ++index) {
    const std::string line = "group " + std::to_string(index) + ", rest\n";
    GroupOutput out(ordered, index);
    EXPECT_FALSE(out.report_if_room("more than the budget\n"));
    EXPECT_TRUE(
        out.defer(64, k_lines_alone, [&, index, line](GroupOutput& direct) {
          direct.report(line);
          report.flush();
          written_at_once[index] =
              test::read_file(path).find(line) != std::string::npos;
        }));
    out.finish(Counters{});
  }
  GroupOutput first(ordered, 0);
  first.finish(Counters{});
  sys::set_task_threads(sys::usable_cores());
  EXPECT_EQ(written_at_once, (std::vector<bool>{false, true, true}));
}

// Before its turn a group hands its lines on once it has gathered its
// thread's share of what all threads may gather: on many threads, less.
TEST(OrderedOutput, AGroupGathersItsThreadsShareBeforeHandingOn) {
  constexpr std::size_t k_budget = std::size_t{1} << 20;
  const std::string line(1023, 'x');
  for (const std::size_t threads : {std::size_t{1}, k_max_threads}) {
    SCOPED_TRACE(threads);
    test::TempTree tree;
    const sys::Fd fd(
        ::open(tree.path("report").c_str(), O_WRONLY | O_CREAT, 0644));
    sys::OutStream report(fd.get());
    OrderedOutput ordered(2, report, k_budget, nullptr, threads);
    const std::size_t share =
        std::min(k_gathered_bytes, k_gathered_bytes_all / threads);
    std::thread later([&] {
      GroupOutput second(ordered, 1);
      for (std::size_t bytes = 0; bytes + 1024 < share; bytes += 1024) {
        second.report(line + "\n");
      }
      EXPECT_TRUE(ordered.has_room(k_budget)) << "all gathered still";
      second.report(line + "\n");
      EXPECT_FALSE(ordered.has_room(k_budget - share + 1))
          << "its share handed on";
      second.finish(Counters{});
    });
    later.join();
    GroupOutput first(ordered, 0);
    first.finish(Counters{});
    report.flush();
    EXPECT_EQ(test::read_file(tree.path("report")).size(), share);
  }
}

}  // namespace
}  // namespace fyldra::search
