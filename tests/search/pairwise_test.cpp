// The pair loop run pair by pair: what it leaves alone of a live tree.
#include "search/pairwise.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "sys/fd.hpp"
#include "sys/out_stream.hpp"
#include "sys/real_time.hpp"
#include "temp_tree.hpp"

namespace fyldra::search {
namespace {

// Waits until the coarse clock that stamps files' times has passed `moment`,
// so that a file changed from then on is stamped later.
void wait_for_the_stamps(std::int64_t moment) {
  for (timespec coarse{};
       ::clock_gettime(CLOCK_REALTIME_COARSE, &coarse) == 0 &&
       coarse.tv_sec * 1'000'000'000LL + coarse.tv_nsec <= moment;) {
    ::usleep(100);
  }
}

// A file rewritten after the run began joins nothing, as the first file or
// as the second; the run's own links change its files' status too, and
// they join the rest of the family all the same.
TEST(PairLoop, FilesChangedAfterTheRunBeganByAnotherHandJoinNothing) {
  const struct {
    std::vector<std::string> changed;
    std::vector<std::string> lines;  // survivor first
    const char* why;
  } rows[] = {
      {{}, {"{c,b}", "{c,a}"}, "none changed"},
      {{"c"}, {"{b,a}"}, "the first file changed"},
      {{"a"}, {"{c,b}"}, "a second file changed"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    test::TempTree tree;
    for (const char* name : {"a", "b", "c"}) {
      tree.file(name, "same\n");
    }
    RunSettings settings;
    settings.began = sys::real_time_now();
    settings.settle = 0;
    wait_for_the_stamps(settings.began);
    for (const std::string& name : row.changed) {
      tree.file(name, "same\n");
    }
    {
      const sys::Fd report_fd(::open(tree.path("report").c_str(),
                                     O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
      sys::OutStream report(report_fd.get());
      GroupOutput out(report);
      link_group_pairwise(5, {tree.path("a"), tree.path("b"), tree.path("c")},
                          settings, out);
      ASSERT_TRUE(report.flush());
    }
    std::string expected;
    for (const std::string& pair : row.lines) {
      expected += "hardlinked " + tree.root() + "/" + pair + "\n";
    }
    EXPECT_EQ(test::read_file(tree.path("report")), expected);
  }
}

// A scratch file written a moment ago, which its writer renames over the
// file it saves while the pair loop waits for the pair to settle, is never
// joined: the writer's rename is never one between two names of one file.
TEST(PairLoop, APairWaitsUntilItsFilesHaveSettled) {
  test::TempTree tree;
  tree.file("saved", "same\n");
  tree.file("scratch", "same\n");
  const ino_t scratch = test::inode_of(tree.path("scratch"));
  RunSettings settings;
  settings.began = sys::real_time_now();
  // Long enough that the files are young still, however slow the machine.
  settings.settle = 500'000'000;
  sys::on_next_wait([&] {
    ASSERT_EQ(
        std::rename(tree.path("scratch").c_str(), tree.path("saved").c_str()),
        0);
  });
  {
    sys::OutStream report(STDOUT_FILENO);
    GroupOutput out(report);
    link_group_pairwise(5, {tree.path("saved"), tree.path("scratch")}, settings,
                        out);
  }
  sys::on_next_wait(nullptr);
  // The writer's rename, made now where the loop did not wait for it.
  if (test::exists(tree.path("scratch"))) {
    ASSERT_EQ(
        std::rename(tree.path("scratch").c_str(), tree.path("saved").c_str()),
        0);
  }
  EXPECT_FALSE(test::exists(tree.path("scratch"))) << "the rename did nothing";
  EXPECT_EQ(test::inode_of(tree.path("saved")), scratch);
}

}  // namespace
}  // namespace fyldra::search
