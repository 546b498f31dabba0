// Reaching files to compare: only regular files are opened, never through
// a link, never waiting and never touching their access times; and a file
// known again only while both its descriptor and its name show it as it
// was.
#include "search/file_access.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "temp_tree.hpp"

namespace fyldra::search {
namespace {

// Looks up entries of a temporary tree, and one device from /dev, by directory descriptor and
// name, and checks both results of open_regular: the returned errno value, 0 on success, and
// whether the descriptor was filled.
TEST(FileAccess, OnlyRegularFilesAreOpened) {
  test::TempTree tree;
  tree.file("file", "x");
  tree.dir("dir");
  tree.symlink("file", "link");
  // No writer ever opens this pipe, so a plain blocking open for reading would hang the test
  // instead of failing it.
  ASSERT_EQ(::mkfifo(tree.path("fifo").c_str(), 0644), 0);
  const sys::Fd root(::open(tree.root().c_str(), O_PATH | O_DIRECTORY));
  const sys::Fd dev(::open("/dev", O_PATH | O_DIRECTORY));
  const struct {
    int dir;
    const char* name;
    int error;
    const char* why;
  } rows[] = {
      {root.get(), "file", 0, "a regular file"},
      {root.get(), "fifo", EINVAL, "a named pipe, opened without waiting"},
      {root.get(), "dir", EINVAL, "a directory"},
      {root.get(), "link", ELOOP, "a symbolic link, never followed"},
      {dev.get(), "null", EINVAL, "a device"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    sys::Fd file;
    struct stat status {};
    EXPECT_EQ(open_regular(row.dir, row.name, file, status), row.error);
    // A refused entry must leave the descriptor empty, so EINVAL for the directory also means
    // nothing stays open.
    EXPECT_EQ(static_cast<bool>(file), row.error == 0);
  }
}

// Where this process may (root, or the file's owner), a file is read
// without moving its access time, by name in a directory or by path.
TEST(FileAccess, AFileIsReadWithoutMovingItsAccessTime) {
  test::TempTree tree;
  tree.file("file", "x");
  const sys::Fd root(::open(tree.root().c_str(), O_PATH | O_DIRECTORY));
  sys::Fd by_name;
  sys::Fd by_path;
  struct stat status {};
  ASSERT_EQ(open_regular(root.get(), "file", by_name, status), 0);
  ASSERT_EQ(open_regular_path(tree.path("file"), by_path, status), 0);
  EXPECT_NE(::fcntl(by_name.get(), F_GETFL) & O_NOATIME, 0);
  EXPECT_NE(::fcntl(by_path.get(), F_GETFL) & O_NOATIME, 0);
}

// A file opened to compare is the same while it is unchanged through its
// descriptor and its name still names it; a write, a file renamed over
// its name or the name gone make it another.
TEST(FileAccess, AFileIsTheSameWhileItAndItsNameAreUnchanged) {
  const struct {
    const char* why;
    void (*change)(const test::TempTree&);
    bool same;
  } rows[] = {
      {"unchanged", [](const test::TempTree&) {}, true},
      {"written to",
       [](const test::TempTree& tree) { tree.file("file", "xy"); }, false},
      {"another file renamed over its name",
       [](const test::TempTree& tree) {
         tree.file("other", "x");
         ASSERT_EQ(
             ::rename(tree.path("other").c_str(), tree.path("file").c_str()),
             0);
       },
       false},
      {"its name removed",
       [](const test::TempTree& tree) {
         ASSERT_EQ(::unlink(tree.path("file").c_str()), 0);
       },
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    test::TempTree tree;
    tree.file("file", "x");
    FileAt file;
    ASSERT_TRUE(open_for_reading(tree.path("file"), file));
    row.change(tree);
    EXPECT_EQ(still_same(file), row.same);
  }
}

}  // namespace
}  // namespace fyldra::search
