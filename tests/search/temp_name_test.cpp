// Temporary names: fresh and unguessable, told apart from other names by
// their exact form, and owned until renamed away or left on purpose.
#include "search/temp_name.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <set>
#include <string>

#include "sys/fd.hpp"
#include "temp_tree.hpp"

namespace {

// Whether getrandom fails, as it may where the kernel has no such call.
std::atomic<bool> g_no_random{false};

// The error fstatat fails with, where not 0, as a disk may fail one call.
std::atomic<int> g_status_error{0};

// The same of unlinkat.
std::atomic<int> g_unlink_error{0};

}  // namespace

// The program's calls of getrandom come here: the C library's, unless a
// test makes it fail.
extern "C" ssize_t getrandom(void* buffer, size_t length, unsigned flags) {
  if (g_no_random.load()) {
    errno = ENOSYS;
    return -1;
  }
  return ::syscall(SYS_getrandom, buffer, length, flags);
}

// And their calls of fstatat: the kernel's, unless a test makes it fail.
extern "C" int fstatat(int dir, const char* path, struct stat* status,
                       int flags) {
  if (const int error = g_status_error.load(); error != 0) {
    errno = error;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_newfstatat, dir, path, status, flags));
}

// And of unlinkat.
extern "C" int unlinkat(int dir, const char* path, int flags) {
  if (const int error = g_unlink_error.load(); error != 0) {
    errno = error;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_unlinkat, dir, path, flags));
}

namespace fyldra::search {
namespace {

constexpr std::string_view k_prefix = k_temp_prefix;

// 64 names, each of the prefix and 16 lowercase hex digits, all apart.
std::vector<std::string> many_names() {
  std::vector<std::string> names;
  std::set<std::string> apart;
  for (int i = 0; i < 64; ++i) {
    std::string name = temp_name();
    EXPECT_EQ(name.substr(0, k_prefix.size()), k_prefix);
    EXPECT_EQ(name.size(), k_prefix.size() + 16);
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef", k_prefix.size()),
              std::string::npos)
        << name;
    EXPECT_TRUE(is_temp_name(name)) << name;
    EXPECT_TRUE(apart.insert(name).second) << name << " twice";
    names.push_back(std::move(name));
  }
  return names;
}

// Random digits: none of the 16 is the same in every name, as it would be
// in names made from the process id and a counter.
TEST(TempName, NamesAreFreshAndUnguessable) {
  const std::vector<std::string> names = many_names();
  for (std::size_t at = k_prefix.size(); at < k_prefix.size() + 16; ++at) {
    SCOPED_TRACE("digit " + std::to_string(at - k_prefix.size()));
    std::set<char> seen;
    for (const std::string& name : names) {
      seen.insert(name[at]);
    }
    EXPECT_GT(seen.size(), 1U);
  }
}

TEST(TempName, NamesStayApartWithoutRandomBytes) {
  g_no_random = true;
  many_names();
  g_no_random = false;
}

TEST(TempName, TheFormOfAnotherRunsNames) {
  const struct {
    std::string name;
    bool temp;
  } rows[] = {
      {".fyldra-tmp.0123456789abcdef", true},
      {".fyldra-tmp.9876543210ABCDEF", true},
      {".fyldra-tmp.0123456789abcde", false},
      {".fyldra-tmp.0123456789abcdef0", false},
      {".fyldra-tmq.0123456789abcdef", false},
      {"x.fyldra-tmp.0123456789abcde", false},
      // Each character just outside the digits' three ranges.
      {".fyldra-tmp./123456789abcdef", false},
      {".fyldra-tmp.0123456789:bcdef", false},
      {".fyldra-tmp.0123456789`bcdef", false},
      {".fyldra-tmp.0123456789abcdeg", false},
      {".fyldra-tmp.0123456789@BCDEF", false},
      {".fyldra-tmp.0123456789ABCDEG", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(is_temp_name(row.name), row.temp) << row.name;
  }
}

// A temporary name in a scratch directory, made a name of `file` there.
struct Owned {
  test::TempTree tree;
  sys::Fd dir;
  std::string name = temp_name();

  explicit Owned(const char* file = "a") {
    tree.file("a", "first\n");
    tree.file("b", "second\n");
    dir = sys::Fd(::open(tree.root().c_str(), O_PATH | O_DIRECTORY));
    EXPECT_EQ(::link(tree.path(file).c_str(), tree.path(name).c_str()), 0);
  }
};

TEST(TempName, RemovedWhenDestroyedUnlessRenamedAway) {
  Owned owned;
  { const TempName temp(owned.dir.get(), owned.tree.root(), owned.name); }
  EXPECT_FALSE(test::exists(owned.tree.path(owned.name)));
  EXPECT_EQ(test::read_file(owned.tree.path("a")), "first\n");

  Owned renamed;
  {
    TempName temp(renamed.dir.get(), renamed.tree.root(), renamed.name);
    EXPECT_EQ(temp.rename_over("b"), 0);
  }
  EXPECT_EQ(test::inode_of(renamed.tree.path("b")),
            test::inode_of(renamed.tree.path("a")));
  EXPECT_TRUE(test::stray_temp_names(renamed.tree.root()).empty());
}

// rename(2) of a name over another name of the same file does nothing:
// that is told, and the temporary name goes.
TEST(TempName, RenamedOverANameOfItsOwnFileIsRemoved) {
  Owned owned("b");
  testing::internal::CaptureStderr();
  {
    TempName temp(owned.dir.get(), owned.tree.root(), owned.name);
    EXPECT_EQ(temp.rename_over("b"), EEXIST);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(test::stray_temp_names(owned.tree.root()).empty());
  EXPECT_EQ(test::read_file(owned.tree.path("b")), "second\n");
}

TEST(TempName, AFailedRenameSaysWhy) {
  Owned owned;
  TempName temp(owned.dir.get(), owned.tree.root(), owned.name);
  EXPECT_EQ(temp.rename_over("no/such/dir"), ENOENT);
  EXPECT_EQ(test::read_file(owned.tree.path(owned.name)), "first\n");
}

// A name left on purpose is said on standard error, unless its file has
// another name and so holds nothing that is not kept elsewhere; a name
// already gone leaves nothing to say.
TEST(TempName, LeftUnlessItsFileIsNamedElsewhere) {
  enum class Temp { sole_name, linked, gone };
  const struct {
    Temp temp;
    bool stays;
    const char* why;
  } rows[] = {
      {Temp::sole_name, true, "the only name of its file"},
      {Temp::linked, false, "a name of a file named elsewhere too"},
      {Temp::gone, false, "gone already"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    Owned owned;
    const std::string path = owned.tree.path(owned.name);
    if (row.temp == Temp::sole_name) {
      ASSERT_EQ(::unlink(owned.tree.path("a").c_str()), 0);
    } else if (row.temp == Temp::gone) {
      ASSERT_EQ(::unlink(path.c_str()), 0);
    }
    testing::internal::CaptureStderr();
    {
      TempName temp(owned.dir.get(), owned.tree.root(), owned.name);
      temp.leave_unless_named_elsewhere();
    }
    EXPECT_EQ(
        testing::internal::GetCapturedStderr(),
        row.stays ? "Failed to remove temporary file: " + path + "\n" : "");
    EXPECT_EQ(test::exists(path), row.stays);
  }
}

// A name whose status cannot be read (the disk fails the call) is left,
// and said, as one of a file named nowhere else: never removed.
TEST(TempName, LeftWhenItsStatusCannotBeRead) {
  Owned owned;
  ASSERT_EQ(::unlink(owned.tree.path("a").c_str()), 0);
  const std::string path = owned.tree.path(owned.name);
  testing::internal::CaptureStderr();
  {
    TempName temp(owned.dir.get(), owned.tree.root(), owned.name);
    g_status_error = EIO;
    temp.leave_unless_named_elsewhere();
    g_status_error = 0;
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Failed to remove temporary file: " + path + "\n");
  EXPECT_EQ(test::read_file(path), "first\n");
}

// A name renamed over the target is gone, and nothing is said; where
// looking for it after fails with another error than ENOENT (the disk
// fails the call), what may be left is said.
TEST(TempName, RenamedAwaySaysNothingUnlessItMayBeLeft) {
  for (const int error : {0, EIO}) {
    SCOPED_TRACE(error);
    Owned owned;
    const std::string path = owned.tree.path(owned.name);
    testing::internal::CaptureStderr();
    {
      TempName temp(owned.dir.get(), owned.tree.root(), owned.name);
      g_unlink_error = error;
      EXPECT_EQ(temp.rename_over("b"), 0);
      g_unlink_error = 0;
    }
    EXPECT_EQ(
        testing::internal::GetCapturedStderr(),
        error == 0 ? "" : "Failed to remove temporary file: " + path + "\n");
    EXPECT_EQ(test::read_file(owned.tree.path("b")), "first\n");
  }
}

// A name that cannot be removed (here a directory took it) is said on
// standard error, with the directory's path joined to it by one slash.
TEST(TempName, ANameThatCannotBeRemovedIsSaid) {
  for (const std::string slash : {"", "/"}) {
    test::TempTree tree;
    const std::string name = temp_name();
    tree.dir(name);
    const sys::Fd dir(::open(tree.root().c_str(), O_PATH | O_DIRECTORY));
    const std::string dir_path = tree.root() + slash;
    testing::internal::CaptureStderr();
    { const TempName temp(dir.get(), dir_path, name); }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Failed to remove temporary file: " + tree.path(name) + "\n");
  }
}

}  // namespace
}  // namespace fyldra::search
