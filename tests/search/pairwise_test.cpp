// The pair loop run pair by pair: what it leaves alone of a live tree.
#include "search/pairwise.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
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

}  // namespace
}  // namespace fyldra::search
