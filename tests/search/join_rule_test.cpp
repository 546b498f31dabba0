// The join rule, one attribute at a time: each must keep two files apart
// on its own.
#include "search/join_rule.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <cstdint>
#include <functional>
#include <string>

#include "search/tuning.hpp"
#include "sys/fd.hpp"
#include "temp_tree.hpp"

namespace fyldra::search {
namespace {

const Identity k_file{1, 2, 300, 4, 5, 1000, 100, 0644};

struct stat status_of(const Identity& file) {
  struct stat status {};
  status.st_dev = file.dev;
  status.st_ino = file.ino;
  status.st_size = static_cast<off_t>(file.size);
  status.st_mtim.tv_sec = file.mtime_sec;
  status.st_mtim.tv_nsec = file.mtime_nsec;
  status.st_uid = file.uid;
  status.st_gid = file.gid;
  status.st_mode = S_IFREG | file.mode;
  return status;
}

// Each row changes one attribute of a file: whether the two may still be
// joined by their status, and whether the changed one is still the file
// compared.
TEST(JoinRule, EachAttributeOnItsOwn) {
  struct Row {
    std::function<void(Identity&)> change;
    bool joins;
    const char* why;
  };
  const Row rows[] = {
      {[](Identity& f) { f.size += 1; }, false, "size"},
      {[](Identity& f) { f.uid += 1; }, false, "owner"},
      {[](Identity& f) { f.gid += 1; }, false, "group"},
      {[](Identity& f) { f.mode = 0664; }, false, "permission bits"},
      {[](Identity& f) { f.mode = 04644; }, false, "set-user-id bit"},
      {[](Identity& f) { f.mode = 01644; }, false, "sticky bit"},
      {[](Identity& f) { f.dev += 1; }, true, "device"},
      {[](Identity& f) { f.ino += 1; }, true, "inode"},
      {[](Identity& f) { f.mtime_sec += 1; }, true, "modification second"},
      {[](Identity& f) { f.mtime_nsec += 1; }, true, "modification nanosecond"},
  };
  EXPECT_TRUE(same_join_key(k_file, k_file));
  EXPECT_TRUE(still_as_compared(status_of(k_file), k_file));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    Identity other = k_file;
    row.change(other);
    EXPECT_EQ(same_join_key(k_file, other), row.joins);
    EXPECT_EQ(same_join_key(other, k_file), row.joins);
    // Whatever changed, it is not the file that was compared.
    EXPECT_FALSE(still_as_compared(status_of(other), k_file));
  }
}

// A file joins only a file of its extended attributes, and one whose
// attributes cannot be read joins nothing.
TEST(JoinRule, ExtendedAttributes) {
  test::TempTree tree;
  tree.file("plain", "x");
  tree.file("labelled", "x");
  tree.file("alike", "x");
  const auto set = [&](const char* name, const char* value) {
    return ::setxattr(tree.path(name).c_str(), "user.fyldra.test", value, 1,
                      0) == 0;
  };
  if (!set("labelled", "a") || !set("alike", "a")) {
    GTEST_SKIP() << "user attributes are not supported under /tmp";
  }
  std::string attributes[3];
  const char* names[] = {"plain", "labelled", "alike"};
  for (int i = 0; i < 3; ++i) {
    const sys::Fd fd(::open(tree.path(names[i]).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(read_join_attributes(fd.get(), attributes[i])) << names[i];
  }
  EXPECT_NE(attributes[0], attributes[1]);
  EXPECT_EQ(attributes[1], attributes[2]);
  ASSERT_TRUE(set("alike", "b"));
  const sys::Fd changed(
      ::open(tree.path("alike").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(read_join_attributes(changed.get(), attributes[2]));
  EXPECT_NE(attributes[1], attributes[2]) << "the value counts, not the name";
  const sys::Fd unreadable(
      ::open(tree.path("plain").c_str(), O_PATH | O_CLOEXEC));
  std::string none;
  EXPECT_FALSE(read_join_attributes(unreadable.get(), none));
}

// A file of five bytes, read as far as each row says, against the size
// its status gave.
TEST(JoinRule, ReadsAsLongAsItsStatusSays) {
  struct Row {
    std::uint64_t size;
    std::uint64_t read;
    bool joins;
    const char* why;
  };
  const Row rows[] = {
      {5, 5, true, "every byte, and nothing past them"},
      {6, 5, false, "fewer bytes than its status said"},
      {4, 4, false, "a byte past its status's size"},
      {5, 4, false, "not read to its size"},
      {0, 0, false, "a pseudo file that says it is empty"},
  };
  test::TempTree tree;
  tree.file("five", "12345");
  const sys::Fd fd(::open(tree.path("five").c_str(), O_RDONLY | O_CLOEXEC));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(reads_as_long_as_said(fd.get(), row.size, row.read), row.joins);
  }
}

// When a file counts as changed after the run began, and from when a pair
// may be replaced: by the change time against the run's start, unless it
// lies more than the clock's slack ahead of the moment it was read.
TEST(JoinRule, ChangedAfterTheRunBeganAndSettled) {
  constexpr std::int64_t k_began = 1'000'000'000'000;
  constexpr std::int64_t k_seen = k_began + 5'000'000'000;
  constexpr std::int64_t k_settle = 50'000'000;
  const struct {
    std::int64_t changed;
    bool after;
    std::int64_t settled;
    const char* why;
  } rows[] = {
      {k_began - 1, false, k_began - 1 + k_settle, "just before the run"},
      {k_began, false, k_began + k_settle, "as the run began"},
      {k_began + 1, true, k_began + 1 + k_settle, "just after"},
      {k_seen + k_clock_slack_ns, true, k_seen + k_clock_slack_ns + k_settle,
       "ahead of the clock by its slack"},
      {k_seen + k_clock_slack_ns + 1, false, INT64_MIN,
       "further ahead: stamped before the clock was set back"},
      {INT64_MAX, false, INT64_MIN, "at the end of time"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(changed_after(row.changed, k_began, k_seen), row.after);
    EXPECT_EQ(settled_from(row.changed, k_seen, k_settle), row.settled);
  }
  EXPECT_EQ(settled_from(INT64_MAX - 1, INT64_MAX - 1, k_settle), INT64_MAX);
}

}  // namespace
}  // namespace fyldra::search
