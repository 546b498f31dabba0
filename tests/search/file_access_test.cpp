// Reaching files to compare: only regular files are opened, never through
// a link and never waiting.
#include "search/file_access.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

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

}  // namespace
}  // namespace fyldra::search
