// What a run frees, counted name by name: a file once its last name went,
// again if its number is given to another file later, and exactly when
// many threads count at once; and of a file's blocks, those no other file
// shares.
#include "search/savings.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "privilege.hpp"
#include "sys/fd.hpp"
#include "temp_tree.hpp"

namespace fyldra::search {
namespace {

// A file on the scratch file system, open, to count names of: its blocks'
// sharing is asked of it.
struct Counted {
  test::TempTree tree;
  sys::Fd fd;
  std::uint64_t dev = 0;

  Counted() {
    tree.file("f", std::string(8192, 'f'));
    fd = sys::Fd(::open(tree.path("f").c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    EXPECT_EQ(::fstat(fd.get(), &status), 0);
    dev = static_cast<std::uint64_t>(status.st_dev);
  }
};

Savings since(const Savings& before) {
  const Savings now = savings();
  return Savings{now.files - before.files, now.bytes - before.bytes};
}

// A file of n names is freed with the last of them, and its number, once
// another file has it, counts afresh.
TEST(Savings, AFileIsFreedWithItsLastName) {
  Counted counted;
  constexpr std::uint64_t k_allocated = 8192;
  for (std::uint64_t names = 1; names <= 4; ++names) {
    SCOPED_TRACE(std::to_string(names) + " names");
    for (const bool reused : {false, true}) {
      SCOPED_TRACE(reused ? "the number given to another file" : "first");
      const InodeKey file{counted.dev, 1000 + names};
      const Savings before = savings();
      for (std::uint64_t name = 1; name <= names; ++name) {
        // Each replacement sees the count of names as it stands.
        count_replaced_name(file, names - name + 1, k_allocated,
                            counted.fd.get());
        EXPECT_EQ(since(before).files, name == names ? 1 : 0);
      }
      EXPECT_EQ(since(before).bytes, static_cast<std::int64_t>(k_allocated));
    }
  }
}

// The names counted are those the file had when the first was replaced:
// a name made meanwhile, which the count read again shows, is not waited
// for, and a name removed meanwhile still is.
TEST(Savings, AFileIsFreedByTheNamesItHadAtFirst) {
  Counted counted;
  const struct {
    std::vector<std::uint64_t> links;  // as each name is replaced
    std::int64_t files;
    const char* why;
  } rows[] = {
      {{2, 2}, 1, "a name made elsewhere meanwhile"},
      {{3, 1}, 0, "a name removed elsewhere meanwhile"},
  };
  std::uint64_t ino = 2000;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    const InodeKey file{counted.dev, ++ino};
    const Savings before = savings();
    for (const std::uint64_t links : row.links) {
      count_replaced_name(file, links, 4096, counted.fd.get());
    }
    EXPECT_EQ(since(before).files, row.files);
  }
}

TEST(Savings, CopiesAndDryRunsCountAsTheyAreSaid) {
  const Savings before = savings();
  count_would_free(3, 12288);
  count_copy(4096);
  EXPECT_EQ(since(before).files, 2);
  EXPECT_EQ(since(before).bytes, 8192);
}

// Group workers count from many threads at once: no count is lost, files
// of one name or of several.
TEST(Savings, CountsFromManyThreadsAtOnceAddUp) {
  Counted counted;
  constexpr int k_threads = 8;
  constexpr std::uint64_t k_files = 5000;  // a thread's, of two names each
  const Savings before = savings();
  std::vector<std::thread> threads;
  for (int t = 0; t < k_threads; ++t) {
    threads.emplace_back([&, t] {
      for (std::uint64_t i = 0; i < k_files; ++i) {
        const InodeKey file{counted.dev, (t + 1) * 1000000 + i};
        count_replaced_name(file, 2, 4096, counted.fd.get());
        count_replaced_name(file, 1, 4096, counted.fd.get());
        count_would_free(1, 512);
        count_copy(512);
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  const auto files = static_cast<std::int64_t>(k_threads * k_files);
  EXPECT_EQ(since(before).files, files);
  EXPECT_EQ(since(before).bytes, files * 4096);
}

// A file written to disk, open, with what identifies it and the bytes its
// blocks take.
struct OnDisk {
  sys::Fd fd;
  InodeKey key;
  std::uint64_t allocated = 0;

  explicit OnDisk(const std::string& path) {
    fd = sys::Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(::fsync(fd.get()), 0);
    struct stat status {};
    EXPECT_EQ(::fstat(fd.get(), &status), 0);
    key = inode_key(status);
    allocated = allocated_bytes(status);
  }
};

// Clones `length` bytes of `from` into a new file `to` (a reflinked copy).
void clone(const std::string& from, const std::string& to,
           std::uint64_t length) {
  const sys::Fd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  const sys::Fd copy(::open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  file_clone_range range{};
  range.src_fd = source.get();
  range.src_length = length;
  ASSERT_EQ(::ioctl(copy.get(), FICLONERANGE, &range), 0) << to;
}

// The bytes that go with a file's last name are those no other file
// shares: on btrfs, none of a file reflinked whole and all of one alone,
// by its descriptor or by its path; a path that no longer names the file
// counts it whole, as it cannot be asked. On ext4, which shares no block,
// always the whole.
TEST(Savings, TheBytesFreedAreThoseNoOtherFileShares) {
  SKIP_UNLESS_ROOT("mounting file system images");
  test::TempTree tree;
  test::FsImage btrfs(tree.path("btrfs"), "160M", "btrfs");
  test::FsImage ext4(tree.path("ext4"), "8M", "ext4");
  if (!btrfs.mounted() || !ext4.mounted()) {
    GTEST_SKIP() << "no mkfs.btrfs or mkfs.ext4 here";
  }
  constexpr std::uint64_t k_size = 16384;
  tree.file("btrfs/whole", std::string(k_size, 'w'));
  tree.file("btrfs/alone", std::string(k_size, 'a'));
  clone(tree.path("btrfs/whole"), tree.path("btrfs/whole-copy"), k_size);
  tree.file("ext4/file", std::string(k_size, 'e'));
  const OnDisk whole(tree.path("btrfs/whole"));
  const OnDisk alone(tree.path("btrfs/alone"));
  const OnDisk plain(tree.path("ext4/file"));
  ASSERT_EQ(alone.allocated, k_size);
  // The first asked of each file system first, by path: whether it shares
  // is kept.
  EXPECT_EQ(bytes_freed(whole.key, whole.allocated, tree.path("btrfs/whole")),
            0U);
  EXPECT_EQ(bytes_freed(whole.key, whole.allocated, whole.fd.get()), 0U);
  EXPECT_EQ(bytes_freed(alone.key, alone.allocated, alone.fd.get()), k_size);
  EXPECT_EQ(bytes_freed(whole.key, whole.allocated, tree.path("btrfs/whole")),
            0U);
  EXPECT_EQ(bytes_freed(alone.key, alone.allocated, tree.path("btrfs/alone")),
            k_size);
  EXPECT_EQ(bytes_freed(alone.key, alone.allocated, tree.path("btrfs/whole")),
            k_size)
      << "a path that names another file now";
  EXPECT_EQ(bytes_freed(alone.key, alone.allocated, tree.path("btrfs/gone")),
            k_size)
      << "a path that names no file now";
  EXPECT_EQ(bytes_freed(plain.key, plain.allocated, plain.fd.get()),
            plain.allocated);
  EXPECT_EQ(bytes_freed(plain.key, plain.allocated, tree.path("ext4/file")),
            plain.allocated);
}

}  // namespace
}  // namespace fyldra::search
