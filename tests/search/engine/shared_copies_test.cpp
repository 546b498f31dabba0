// Reflinked copies, whose blocks are all one another's, join without
// their bytes being read; files that share only some blocks, or no longer
// all of them, are read as any other.
#include "search/engine/shared_copies.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "privilege.hpp"
#include "search/counters.hpp"
#include "search/engine/content_families.hpp"
#include "search/file_access.hpp"
#include "sys/extents.hpp"
#include "temp_tree.hpp"

namespace fyldra::search::engine {
namespace {

constexpr std::size_t k_mib = 1024 * 1024;

// `size` bytes that differ from block to block, from `seed`.
std::string noise(std::size_t size, unsigned seed) {
  std::string body(size, '\0');
  unsigned state = seed * 2654435761U + 1;
  for (char& c : body) {
    state = state * 1103515245U + 12345U;
    c = static_cast<char>(state >> 16);
  }
  return body;
}

void run(const std::string& command) {
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The families that sort_into_families finds among the files `names` of
// `tree` (letters for families, '-' for none, in the order of `names`),
// and the bytes it read.
struct Sorted {
  std::string families;
  std::uint64_t bytes_read = 0;
};

Sorted sort_files(const test::TempTree& tree,
                  const std::vector<std::string>& names) {
  std::vector<std::string> paths;
  for (const std::string& name : names) {
    paths.push_back(tree.path(name));
  }
  std::vector<ContentCandidate> candidates;
  std::vector<sys::Fd> files;
  for (const std::string& path : paths) {
    struct stat status {};
    sys::Fd& file = files.emplace_back();
    EXPECT_EQ(open_regular_path(path, file, status), 0) << path;
    candidates.push_back(ContentCandidate{path, identity_of(status)});
  }
  CandidateFiles sorted(std::move(candidates), std::move(files), 64);
  counters() = Counters{};
  const std::vector<FamilyId> families =
      sort_into_families(sorted, 1, FamilyFiles::close);
  Sorted got;
  got.bytes_read = counters().bytes_read;
  std::map<FamilyId, char> letter;
  for (const FamilyId id : families) {
    if (id == k_no_family) {
      got.families += '-';
      continue;
    }
    const auto [at, fresh] =
        letter.emplace(id, static_cast<char>('a' + letter.size()));
    got.families += at->second;
  }
  return got;
}

// The file systems that share blocks and can be made here, each mounted
// at "fs" of its own tree.
const char* const k_kinds[] = {"btrfs", "xfs"};

// On btrfs and xfs: a file, three reflinked copies of it, a plain copy, a
// copy of which only the first MiB is reflinked, two reflinked copies
// changed afterwards (a block in the middle, the last byte), whose changed
// blocks were copied on writing, and another file of the same size with a
// copy of its own, and two more laid out alike, each with a copy. The
// families are those of the bytes; the whole copies
// add no byte to what is read, and twenty whole copies alone are not read
// at all.
TEST(SharedCopies, JoinUnreadWhereEveryBlockIsShared) {
  SKIP_UNLESS_ROOT("mounting file system images");
  int ran = 0;
  for (const char* kind : k_kinds) {
    SCOPED_TRACE(kind);
    test::TempTree tree;
    const test::FsImage image(tree.path("fs"), "320M", kind);
    if (!image.mounted()) {
      continue;  // no mkfs for it here
    }
    ++ran;
    const std::string dir = tree.path("fs") + "/";
    tree.file("fs/a", noise(3 * k_mib, 1));
    run("sync");
    for (const char* copy : {"r1", "r2", "r3"}) {
      run("cp --reflink=always '" + dir + "a' '" + dir + copy + "'");
    }
    run("cp --reflink=never '" + dir + "a' '" + dir + "plain'");
    run("cp --reflink=never '" + dir + "a' '" + dir + "part' && xfs_io -c " +
        "'reflink " + dir + "a 0 0 1m' '" + dir + "part' >/dev/null");
    run("cp --reflink=always '" + dir + "a' '" + dir + "middle' && " +
        "printf x | dd of='" + dir + "middle' bs=1 seek=1600000 " +
        "conv=notrunc status=none");
    run("cp --reflink=always '" + dir + "a' '" + dir + "last' && " +
        "printf x | dd of='" + dir + "last' bs=1 seek=" +
        std::to_string(3 * k_mib - 1) + " conv=notrunc status=none");
    tree.file("fs/other", noise(3 * k_mib, 3));
    run("sync && cp --reflink=always '" + dir + "other' '" + dir +
        "other-copy'");
    run("sync");
    {
      // What the test stands on: the copies share every block, the
      // others not all.
      const auto all_shared = [&](const char* name) {
        const sys::Fd file(::open((dir + name).c_str(), O_RDONLY));
        return sys::shared_extents(file.get(), 3 * k_mib, 256).has_value();
      };
      EXPECT_TRUE(all_shared("r1"));
      EXPECT_TRUE(all_shared("a"));
      EXPECT_FALSE(all_shared("plain"));
      EXPECT_FALSE(all_shared("part"));
      for (const char* changed : {"middle", "last"}) {
        const sys::Fd file(::open((dir + changed).c_str(), O_RDONLY));
        EXPECT_FALSE(all_shared(changed)) << changed;
        EXPECT_GT(sys::shared_bytes(file.get()).value_or(0), 0U)
            << changed << " shares its other blocks still";
      }
    }
    const Sorted with_copies =
        sort_files(tree, {"fs/a", "fs/r1", "fs/r2", "fs/r3", "fs/plain",
                          "fs/part", "fs/middle", "fs/last"});
    EXPECT_EQ(with_copies.families, "aaaaaa--");
    const Sorted without = sort_files(
        tree, {"fs/a", "fs/plain", "fs/part", "fs/middle", "fs/last"});
    EXPECT_EQ(without.families, "aaa--");
    EXPECT_GT(without.bytes_read, 0U);
    EXPECT_EQ(with_copies.bytes_read, without.bytes_read);

    // Two files laid out alike, each with a copy: their places differ.
    for (const char* name : {"x", "y"}) {
      tree.file(std::string("fs/") + name, noise(2 * k_mib, name[0]));
      run("sync && cp --reflink=always '" + dir + name + "' '" + dir + name +
          "-copy'");
    }
    EXPECT_EQ(
        sort_files(tree, {"fs/x", "fs/x-copy", "fs/y", "fs/y-copy"}).families,
        "aabb");

    tree.file("fs/many/c0", noise(4 * k_mib, 2));
    run("sync");
    std::vector<std::string> many = {"fs/many/c0"};
    for (int i = 1; i < 20; ++i) {
      const std::string name = "fs/many/c" + std::to_string(i);
      run("cp --reflink=always '" + tree.path("fs/many/c0") + "' '" +
          tree.path(name) + "'");
      many.push_back(name);
    }
    const Sorted twenty = sort_files(tree, many);
    EXPECT_EQ(twenty.families, std::string(20, 'a'));
    EXPECT_EQ(twenty.bytes_read, 0U);
  }
  if (ran == 0) {
    GTEST_SKIP() << "no file system here shares blocks";
  }
}

// Places on two devices are not one place: two images made alike hold
// different files whose blocks lie at the same places of each, each file
// with a reflinked copy. Each file joins its own copy only.
TEST(SharedCopies, BlocksOfTwoDevicesAreNotTheSame) {
  SKIP_UNLESS_ROOT("mounting file system images");
  int ran = 0;
  for (const char* kind : k_kinds) {
    SCOPED_TRACE(kind);
    test::TempTree tree;
    const test::FsImage one(tree.path("one"), "320M", kind);
    const test::FsImage two(tree.path("two"), "320M", kind);
    if (!one.mounted() || !two.mounted()) {
      continue;
    }
    ++ran;
    for (const char* fs : {"one", "two"}) {
      tree.file(std::string(fs) + "/f", noise(2 * k_mib, fs[0]));
      run("sync && cp --reflink=always '" + tree.path(std::string(fs) + "/f") +
          "' '" + tree.path(std::string(fs) + "/g") + "' && sync");
    }
    const sys::Fd first(::open(tree.path("one/f").c_str(), O_RDONLY));
    const sys::Fd second(::open(tree.path("two/f").c_str(), O_RDONLY));
    ASSERT_EQ(sys::first_extent(first.get()), sys::first_extent(second.get()))
        << "the two images place their files alike";
    EXPECT_EQ(sort_files(tree, {"one/f", "one/g", "two/f", "two/g"}).families,
              "aabb");
  }
  if (ran == 0) {
    GTEST_SKIP() << "no file system here shares blocks";
  }
}

// A compressed extent is told by the place of the whole extent, which
// copies of different parts of it share: on btrfs, compressing, two files
// of the first and the second half of one extent, and a reflinked copy of
// the first, all alike by their maps. The copy joins the first, by its
// bytes, and the second half joins neither.
TEST(SharedCopies, PartsOfACompressedExtentAreRead) {
  SKIP_UNLESS_ROOT("mounting a btrfs image");
  test::TempTree tree;
  const test::FsImage image(tree.path("fs"), "320M", "btrfs");
  if (!image.mounted()) {
    GTEST_SKIP() << "no mkfs.btrfs here";
  }
  const std::string dir = tree.path("fs") + "/z/";
  run("mkdir '" + dir + "' && chattr +c '" + dir + "'");
  std::string halves(64 * 1024, 'p');
  halves += std::string(64 * 1024, 'q');
  tree.file("fs/z/whole", halves);
  run("sync && truncate -s 64k '" + dir + "first' '" + dir + "second'");
  run("xfs_io -c 'reflink " + dir + "whole 0 0 64k' '" + dir +
      "first' >/dev/null && xfs_io -c 'reflink " + dir + "whole 64k 0 64k' '" +
      dir + "second' >/dev/null");
  run("cp --reflink=always '" + dir + "first' '" + dir + "copy' && sync");
  const auto first_of = [&](const char* name) {
    const sys::Fd file(::open((dir + name).c_str(), O_RDONLY));
    std::vector<sys::Extent> extents;
    sys::for_each_extent(file.get(), sys::ExtentSync::placed,
                         [&](const sys::Extent& extent) {
                           extents.push_back(extent);
                           return true;
                         });
    return extents;
  };
  const std::vector<sys::Extent> first = first_of("first");
  const std::vector<sys::Extent> second = first_of("second");
  ASSERT_EQ(first.size(), 1U);
  ASSERT_EQ(second.size(), 1U);
  ASSERT_EQ(first[0].physical, second[0].physical)
      << "the halves are told by the whole extent's place";
  EXPECT_EQ(
      sort_files(tree, {"fs/z/first", "fs/z/second", "fs/z/copy"}).families,
      "a-a");
}

}  // namespace
}  // namespace fyldra::search::engine
