// The main job run for real: what is linked, reported and refused.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/run_binary.hpp"
#include "privilege.hpp"
#include "temp_tree.hpp"

namespace fyldra::test {
namespace {

TEST(LinkE2e, TwoIdenticalFilesTheLaterSurvives) {
  TempTree tree;
  tree.file("photos/a.jpg", "same");
  tree.file("backup/a.jpg", "same");
  const ino_t survivor = inode_of(tree.path("backup/a.jpg"));
  const RunResult result =
      run({"-v", tree.path("photos"), tree.path("backup")});
  EXPECT_EQ(result.out,
            "Considering 2 total files for duplicates\n"
            "hardlinked " +
                tree.root() + "/{backup,photos}/a.jpg\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(inode_of(tree.path("photos/a.jpg")), survivor);
  EXPECT_EQ(read_file(tree.path("photos/a.jpg")), "same");
  EXPECT_TRUE(stray_temp_names(tree.root()).empty());
}

TEST(LinkE2e, DryRunReportsEveryPairAndChangesNothing) {
  TempTree tree;
  for (const char* name : {"a", "b", "c"}) {
    tree.file(name, "xyz");
  }
  tree.file("d", "xyw");
  const std::string before = describe_tree(tree.root());
  const RunResult dry = run({"--dry-run", "-vv", tree.path("a"), tree.path("b"),
                             tree.path("c"), tree.path("d")});
  const std::string r = tree.root();
  EXPECT_EQ(dry.out,
            "Considering 4 total files for duplicates\n"
            "Considering 4 files of size 3 for duplicates\n\n"
            "hardlinked " +
                r +
                "/{c,b}\n"
                "hardlinked " +
                r +
                "/{c,a}\n"
                "hardlinked " +
                r + "/{b,a}\n");
  EXPECT_EQ(describe_tree(tree.root()), before);

  const RunResult real = run({tree.path("a"), tree.path("b"), tree.path("c")});
  EXPECT_EQ(real.out,
            "hardlinked " + r + "/{c,b}\nhardlinked " + r + "/{c,a}\n");
  EXPECT_EQ(describe_tree(tree.root()),
            "a 3 3\nb 3 3\nc 3 3\nd 1 3\nsame: a b c\n");

  // Now all one file: nothing to report, in either mode.
  for (const char* mode : {"--dry-run", "-v"}) {
    SCOPED_TRACE(mode);
    const RunResult again = run({mode, tree.path("a"), tree.path("b")});
    EXPECT_EQ(again.out, std::string(mode) == "-v"
                             ? "Considering 2 total files for duplicates\n"
                             : "");
    EXPECT_EQ(again.err, "");
  }
}

TEST(LinkE2e, LargeGroupsAreSortedByNameSmallOnesKeepDiscoveryOrder) {
  struct Row {
    std::vector<std::string> names;
    std::string survivor;
    const char* why;
  };
  const Row rows[] = {
      {{"f5", "f9", "f1", "f3", "f2", "f8", "f4", "f7", "f6"},
       "f9",
       "nine members: greatest name"},
      {{"f5", "f8", "f1", "f3", "f2", "f7", "f4", "f6"},
       "f6",
       "eight members: found last"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    TempTree tree;
    std::vector<std::string> args = {"-q"};
    for (const std::string& name : row.names) {
      tree.file(name, "content");
      args.push_back(tree.path(name));
    }
    const ino_t survivor = inode_of(tree.path(row.survivor));
    const RunResult result = run(args);
    EXPECT_EQ(result.out, "");
    for (const std::string& name : row.names) {
      EXPECT_EQ(inode_of(tree.path(name)), survivor) << name;
    }
  }
}

TEST(LinkE2e, WhatIsCollected) {
  TempTree tree;
  tree.file("dir/three", "abc");
  tree.file("dir/four1", "abcd");
  tree.file("dir/four2", "abcd");
  tree.file("dir/empty1", "");
  tree.file("dir/empty2", "");
  tree.file("dir/diff1", "1111");
  tree.symlink(tree.path("dir/four1"), "dir/link-to-file");
  tree.symlink(tree.path("dir"), "dir/link-to-dir");
  tree.symlink("/nowhere", "dir/dangling");
  ASSERT_EQ(::mkfifo(tree.path("dir/fifo").c_str(), 0644), 0);
  struct Row {
    std::vector<std::string> options;
    std::string total;
    const char* why;
  };
  const Row rows[] = {
      {{},
       "Considering 3 total files for duplicates\n",
       "default minimum of 1 drops empty files; links and pipes ignored"},
      {{"-m", "4"},
       "Considering 3 total files for duplicates\n",
       "the minimum is inclusive"},
      {{"-m5"},
       "Considering 0 total files for duplicates\n",
       "nothing left: the total line all the same"},
      {{"-m", "0"},
       "Considering 5 total files for duplicates\n",
       "a minimum of 0 collects empty files"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    std::vector<std::string> args = {"--dry-run", "-v", "-q", "-v"};
    args.insert(args.end(), row.options.begin(), row.options.end());
    args.push_back(tree.path("dir"));
    const RunResult result = run(args);
    EXPECT_EQ(result.out.substr(0, result.out.find('\n') + 1), row.total);
    EXPECT_EQ(result.status, 0);
  }
  const RunResult empty =
      run({"-m0", tree.path("dir/empty1"), tree.path("dir/empty2")});
  EXPECT_EQ(empty.out, "hardlinked " + tree.root() + "/dir/empty{2,1}\n");
  // Files given as targets are held to the minimum as those found below a
  // directory are.
  for (const char* minimum : {"-m4", "-m5"}) {
    SCOPED_TRACE(minimum);
    const RunResult files = run(
        {"--dry-run", minimum, tree.path("dir/four1"), tree.path("dir/four2")});
    EXPECT_EQ(files.out, std::string(minimum) == "-m4"
                             ? "hardlinked " + tree.root() + "/dir/four{2,1}\n"
                             : "");
    EXPECT_EQ(files.status, 0);
  }
}

// Reading files to compare them is no use of them: the access times of
// files this user owns (or all, as root) stay as they were.
TEST(LinkE2e, ComparingLeavesAccessTimes) {
  TempTree tree;
  tree.file("a", std::string(10000, 'x'));
  tree.file("b", std::string(10000, 'x'));
  tree.file("c", std::string(9999, 'x') + "y");
  const std::string old_times =
      "touch -a -d 2001-01-01 '" + tree.root() + "'/*";
  ASSERT_EQ(std::system(old_times.c_str()), 0);
  const RunResult result =
      run({"--dry-run", tree.path("a"), tree.path("b"), tree.path("c")});
  EXPECT_EQ(result.out, "hardlinked " + tree.root() + "/{b,a}\n");
  for (const char* name : {"a", "b", "c"}) {
    struct stat status {};
    ASSERT_EQ(::stat(tree.path(name).c_str(), &status), 0);
    EXPECT_EQ(status.st_atim.tv_sec, 978307200) << name;
  }
}

TEST(LinkE2e, RepeatedTargetsAndExistingLinksAreNeverReported) {
  TempTree tree;
  tree.file("a", "data");
  tree.link("a", "b");
  for (const char* mode : {"--dry-run", "-v"}) {
    SCOPED_TRACE(mode);
    const RunResult result =
        run({mode, tree.path("a"), tree.path("a"), tree.path("b")});
    EXPECT_EQ(result.out, std::string(mode) == "-v"
                              ? "Considering 3 total files for duplicates\n"
                              : "");
    EXPECT_EQ(result.err, "");
  }
}

TEST(LinkE2e, NoBraceOutputAndQuotedPaths) {
  TempTree tree;
  tree.file("My Photos/a.jpg", "pic");
  tree.file("My Photos/b.jpg", "pic");
  const std::string r = tree.root();
  RunResult result = run({"--dry-run", tree.path("My Photos/a.jpg"),
                          tree.path("My Photos/b.jpg")});
  EXPECT_EQ(result.out, "hardlinked \"" + r + "/My Photos/\"{b,a}.jpg\n");
  result = run({"--dry-run", "--no-brace-output", tree.path("My Photos/a.jpg"),
                tree.path("My Photos/b.jpg")});
  EXPECT_EQ(result.out, "hardlinked \"" + r + "/My Photos/b.jpg\"  \"" + r +
                            "/My Photos/a.jpg\"\n");
}

TEST(LinkE2e, PermissionProblemsAsAnUnprivilegedUser) {
  SKIP_UNLESS_ROOT("running the binary as uid 65534");
  TempTree tree;
  // Readable by everyone, writable by nobody but root.
  tree.file("locked/a", "same");
  tree.file("locked/b", "same");
  tree.file("secret/x", "hidden");
  tree.file("open/x", "hidden");
  tree.file("unreadable/a", "zzzz");
  tree.file("unreadable/b", "zzzz", 0600);
  tree.dir("secret", 0700);
  tree.dir("unreadable", 0777);
  const std::string before = describe_tree(tree.root());
  RunOptions options;
  options.args = {"-v",
                  tree.path("locked/a"),
                  tree.path("locked/b"),
                  tree.path("secret"),
                  tree.path("open"),
                  tree.path("unreadable")};
  options.as_nobody = true;
  const RunResult result = run_fyldra(options);
  // secret cannot be listed: open/x has no partner; b in unreadable cannot
  // be opened, so its pair is skipped without a message.
  EXPECT_EQ(result.out, "Considering 4 total files for duplicates\n");
  EXPECT_EQ(result.err, "Failed to remove second file for hardlinking: " +
                            tree.root() + "/locked/{b,a}\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(describe_tree(tree.root()), before);
}

TEST(LinkE2e, StickyDirectoryRefusesTheReplacement) {
  SKIP_UNLESS_ROOT("running the binary as uid 65534");
  TempTree tree;
  tree.file("shared/a", "same");
  tree.file("shared/b", "same");
  tree.dir("shared", 01777);
  const std::string before = describe_tree(tree.root());
  // Both files are root's. As nobody, no link to b can be made (protected
  // hard links), so a copy is made, and the sticky bit keeps others from
  // renaming it over a.
  RunOptions options;
  options.args = {tree.path("shared/a"), tree.path("shared/b")};
  options.as_nobody = true;
  const RunResult result = run_fyldra(options);
  EXPECT_EQ(result.err, "Failed to remove second file for hardlinking: " +
                            tree.root() + "/shared/{b,a}\n");
  EXPECT_EQ(describe_tree(tree.root()), before);
  EXPECT_TRUE(stray_temp_names(tree.root()).empty());
}

struct Access {
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0644;
};

// A link hands the survivor's owner, group and mode to both names, so files
// that differ in any of them are never joined, whatever their contents.
TEST(LinkE2e, FilesOfDifferentOwnerGroupOrModeAreNeverJoined) {
  struct Row {
    Access a;
    Access b;
    bool joined;
    const char* why;
  };
  const Row rows[] = {
      {{0, 0, 0644}, {0, 0, 0644}, true, "one owner, group and mode"},
      {{0, 0, 0644}, {65534, 0, 0644}, false, "owners differ"},
      {{0, 0, 0644}, {0, 65534, 0644}, false, "groups differ"},
      {{0, 0, 0644}, {0, 0, 0600}, false, "modes differ"},
      {{0, 0, 0644}, {0, 0, 0755}, false, "one is executable"},
      {{0, 0, 0755}, {0, 0, 04755}, false, "one is set-user-id"},
      {{0, 0, 0755}, {0, 0, 02755}, false, "one is set-group-id"},
      {{0, 0, 0755}, {0, 0, 01755}, false, "one is sticky"},
  };
  if (::geteuid() != 0) {
    GTEST_SKIP() << "giving files to other owners needs root";
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    TempTree tree;
    tree.file("a", "same");
    tree.file("b", "same");
    for (const auto& [name, access] : {std::pair{"a", row.a}, {"b", row.b}}) {
      ASSERT_EQ(::chown(tree.path(name).c_str(), access.uid, access.gid), 0);
      ASSERT_EQ(::chmod(tree.path(name).c_str(), access.mode), 0);
    }
    const std::string before = describe_tree(tree.root());
    const std::string line = "hardlinked " + tree.root() + "/{b,a}\n";
    const RunResult dry = run({"--dry-run", tree.path("a"), tree.path("b")});
    EXPECT_EQ(dry.out, row.joined ? line : "");
    const RunResult real = run({tree.path("a"), tree.path("b")});
    EXPECT_EQ(real.out, row.joined ? line : "");
    EXPECT_EQ(real.err, "");
    EXPECT_EQ(inode_of(tree.path("a")) == inode_of(tree.path("b")), row.joined);
    if (!row.joined) {
      EXPECT_EQ(describe_tree(tree.root()), before);
    }
  }
}

// The same directory given twice holds each name twice in its group; every
// file is still replaced once and no temporary name is left.
TEST(LinkE2e, ADirectoryGivenTwiceLinksEachNameOnce) {
  TempTree tree;
  for (int i = 0; i < 60; ++i) {
    tree.file("d/f" + std::to_string(100 + i), "the same\n");
  }
  for (int run_number = 0; run_number < 5; ++run_number) {
    SCOPED_TRACE("run " + std::to_string(run_number));
    for (int i = 0; i < 60; ++i) {
      const std::string name = tree.path("d/f" + std::to_string(100 + i));
      ASSERT_EQ(::unlink(name.c_str()), 0);
      tree.file("d/f" + std::to_string(100 + i), "the same\n");
    }
    const RunResult result = run({tree.path("d"), tree.path("d")});
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 59);
    EXPECT_EQ(result.err, "");
    const ino_t survivor = inode_of(tree.path("d/f159"));
    for (int i = 0; i < 60; ++i) {
      EXPECT_EQ(inode_of(tree.path("d/f" + std::to_string(100 + i))), survivor);
    }
    EXPECT_TRUE(stray_temp_names(tree.root()).empty());
    struct stat status {};
    ASSERT_EQ(::stat(tree.path("d").c_str(), &status), 0);
    EXPECT_EQ(status.st_nlink, 2u) << "no directory was added";
  }
}

// A directory large enough that its entries' status is queried on several
// threads: the files are still taken in listing order, so of a family of
// five (too few to be sorted by name) the one listed last survives, and
// the lines follow the listing.
TEST(LinkE2e, ALargeDirectoryIsTakenInListingOrder) {
  TempTree tree;
  for (int i = 0; i < 400; ++i) {
    tree.file("big/n" + std::to_string(i), std::string(10 + i, 'x'));
  }
  std::vector<std::string> family;
  for (int i = 0; i < 5; ++i) {
    tree.file("big/same" + std::to_string(i), "family!");
  }
  DIR* dir = ::opendir(tree.path("big").c_str());
  ASSERT_NE(dir, nullptr);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.rfind("same", 0) == 0) {
      family.push_back(name);
    }
  }
  ::closedir(dir);
  ASSERT_EQ(family.size(), 5u);
  std::string expected;
  for (std::size_t i = family.size(); i-- > 1;) {
    for (std::size_t j = i; j-- > 0;) {
      expected += "hardlinked " + tree.root() + "/big/same{" +
                  family[i].substr(4) + "," + family[j].substr(4) + "}\n";
    }
  }
  const RunResult result = run({"--dry-run", tree.path("big")});
  EXPECT_EQ(result.out, expected);
}

// A wide directory's names are opened in pieces of 256: one of exactly one
// piece, or two, has every name opened and no piece left over.
TEST(LinkE2e, ADirectoryOfWholePiecesOpensEveryName) {
  for (const int names : {256, 512}) {
    SCOPED_TRACE(std::to_string(names) + " names");
    TempTree tree;
    for (int i = 2; i < names; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "%04d", i);
      tree.file(std::string("w/n") + name, name);
    }
    tree.file("w/same0", "same");
    tree.file("w/same1", "same");
    const RunResult result = run({"--dry-run", tree.path("w")});
    EXPECT_EQ(result.out, "hardlinked " + tree.root() + "/w/same{1,0}\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
  }
}

// Nine same-size files are ordered by name, which makes the walk's order
// irrelevant: a0 (on the mounted file system) is replaced by a1.
void add_ordering_fillers(const TempTree& tree, std::size_t size) {
  for (int i = 1; i <= 7; ++i) {
    tree.file("set/z" + std::to_string(i),
              std::string(size - 1, 'z') + char('0' + i));
  }
}

// Where no link can be made (another file system), a copy is: of the same
// owner and mode, with every byte, also where the file system cannot say
// where the file's data lies (see the race shim) and all of it is copied.
TEST(LinkE2e, CopyWhenNoLinkCanBeMade) {
  SKIP_UNLESS_ROOT("mounting a tmpfs");
  for (const bool data_map : {true, false}) {
    SCOPED_TRACE(data_map ? "the data's place known" : "no data map");
    TempTree tree;
    tree.file("set/a1", "payload", 0640);
    add_ordering_fillers(tree, 7);
    TmpfsMount mount(tree.path("set/mnt"), "1m");
    ASSERT_TRUE(mount.mounted());
    tree.file("set/mnt/a0", "payload", 0640);
    for (const char* name : {"set/a1", "set/mnt/a0"}) {
      ASSERT_EQ(::chown(tree.path(name).c_str(), 65534, 65534), 0);
    }
    RunOptions options;
    options.args = {tree.path("set")};
    if (!data_map) {
      load_race_shim(options);
      options.env.emplace_back("FYLDRA_TEST_NO_DATA_MAP=1");
    }
    const RunResult result = run_fyldra(options);
    EXPECT_EQ(result.err, "Failed to hardlink (copied instead): " +
                              tree.root() + "/set/{a1,mnt/a0}\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(read_file(tree.path("set/mnt/a0")), "payload");
    struct stat status {};
    ASSERT_EQ(::stat(tree.path("set/mnt/a0").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(status.st_uid, 65534u) << "root's copy keeps the owner";
    EXPECT_EQ(status.st_gid, 65534u);
    EXPECT_NE(status.st_ino, inode_of(tree.path("set/a1")));
    EXPECT_TRUE(stray_temp_names(tree.root()).empty());
  }
}

// A copy made by an ordinary user is that user's, and may then match the
// files of another family, never compared with it: after a round that made
// one, the rest of the group is played pair by pair, from what is on disk,
// though the round's last pair was a link. Here root's files of mode 0666
// (which uid 65534 may link, but its copy is its own) and a family of
// 65534's own of the same bytes.
TEST(LinkE2e, ACopyOfAnotherOwnerIsComparedWithTheRest) {
  SKIP_UNLESS_ROOT("mounting a tmpfs and running as uid 65534");
  TempTree tree;
  ASSERT_EQ(::chmod(tree.root().c_str(), 0755), 0);
  tree.dir("set", 0777);
  TmpfsMount mount(tree.path("set/m"), "1m");
  ASSERT_TRUE(mount.mounted());
  ASSERT_EQ(::chmod(tree.path("set/m").c_str(), 0777), 0);
  for (const char* name :
       {"set/f1", "set/m/s1", "set/s2", "set/g1", "set/g2"}) {
    tree.file(name, "same bytes\n", 0666);
  }
  for (const char* name : {"set/g1", "set/g2"}) {
    ASSERT_EQ(::chown(tree.path(name).c_str(), 65534, 65534), 0);
  }
  // Nine or more: taken in the order of their names.
  add_ordering_fillers(tree, 11);
  RunOptions options;
  options.args = {tree.path("set")};
  options.as_nobody = true;
  const RunResult result = run_fyldra(options);
  const std::string set = tree.path("set");
  EXPECT_EQ(result.err, "Failed to hardlink (copied instead): " + set +
                            "/{s2,m/s1}\n"
                            "Failed to hardlink (copied instead): " +
                            set +
                            "/{m/s1,g2}\n"
                            "Failed to hardlink (copied instead): " +
                            set + "/{m/s1,g1}\n");
  EXPECT_EQ(result.out,
            "hardlinked " + set + "/{s2,f1}\nhardlinked " + set + "/g{2,1}\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(stray_temp_names(tree.root()).empty());
}

// A copy made where no link can be, of a file mostly holes, keeps the
// holes: on each kind of file system the machine can make, the copy takes
// no more room than the source does and a block for each of its two data
// ranges, and reads as the source does.
TEST(LinkE2e, ACopyKeepsTheHoles) {
  SKIP_UNLESS_ROOT("mounting file systems");
  constexpr std::uint64_t k_size = std::uint64_t{64} << 20;
  const std::string head(4096, 'h');
  const std::string tail(100, 't');
  std::vector<std::string> ran;
  for (const char* kind : {"tmpfs", "ext4", "xfs", "btrfs"}) {
    SCOPED_TRACE(kind);
    TempTree tree;
    // The source and the fillers lie on the tree's own file system, the
    // duplicate on the one mounted below it, where the copy is made.
    const std::vector<std::pair<std::uint64_t, std::string>> data = {
        {std::uint64_t{1} << 20, head}, {k_size - tail.size(), tail}};
    tree.sparse_file("set/a1", k_size, data);
    for (int i = 1; i <= 7; ++i) {
      tree.sparse_file("set/z" + std::to_string(i), k_size,
                       {{0, std::to_string(i)}});
    }
    std::optional<TmpfsMount> tmpfs;
    std::optional<FsImage> image;
    if (std::string(kind) == "tmpfs") {
      tmpfs.emplace(tree.path("set/mnt"), "16m");
    } else {
      image.emplace(tree.path("set/mnt"), "320M", kind);
    }
    if (!(tmpfs ? tmpfs->mounted() : image->mounted())) {
      continue;  // no mkfs for it here
    }
    ran.emplace_back(kind);
    tree.sparse_file("set/mnt/a0", k_size, data);
    // A file that ends in a hole: its copy is as long all the same.
    tree.sparse_file("set/c1", k_size, {{0, head}});
    tree.sparse_file("set/mnt/c0", k_size, {{0, head}});
    const RunResult result = run({tree.path("set")});
    EXPECT_EQ(result.err,
              "Failed to hardlink (copied instead): " + tree.root() +
                  "/set/{c1,mnt/c0}\n"
                  "Failed to hardlink (copied instead): " +
                  tree.root() + "/set/{a1,mnt/a0}\n");
    EXPECT_TRUE(read_file(tree.path("set/mnt/a0")) ==
                read_file(tree.path("set/a1")));
    EXPECT_TRUE(read_file(tree.path("set/mnt/c0")) ==
                read_file(tree.path("set/c1")));
    struct stat copy {};
    ASSERT_EQ(::stat(tree.path("set/mnt/a0").c_str(), &copy), 0);
    EXPECT_EQ(static_cast<std::uint64_t>(copy.st_size), k_size);
    struct stat ending_in_a_hole {};
    ASSERT_EQ(::stat(tree.path("set/mnt/c0").c_str(), &ending_in_a_hole), 0);
    EXPECT_EQ(static_cast<std::uint64_t>(ending_in_a_hole.st_size), k_size);
    struct stat source {};
    ASSERT_EQ(::stat(tree.path("set/a1").c_str(), &source), 0);
    EXPECT_LE(copy.st_blocks * 512, source.st_blocks * 512 + 2 * 4096)
        << "bytes allocated to the copy, beside the source's "
        << source.st_blocks * 512;
    EXPECT_TRUE(stray_temp_names(tree.root()).empty());
  }
  std::string kinds;
  for (const std::string& kind : ran) {
    kinds += " " + kind;
  }
  std::printf("copies kept their holes on:%s\n", kinds.c_str());
  EXPECT_FALSE(ran.empty());
}

// A temporary name of another run (its prefix and 16 hex digits), in use
// or left by a run that was killed, is never joined, as survivor or as
// duplicate; one left a while ago is named once on standard error however
// often the targets reach it. A name that only starts like one is an
// ordinary file.
TEST(LinkE2e, AnotherRunsTemporaryNamesAreSkipped) {
  TempTree tree;
  const std::string temp = ".fyldra-tmp.0123456789abcdef";
  for (const std::string& name : {std::string("a"), std::string("b"), temp,
                                  std::string(".fyldra-tmp.notours")}) {
    tree.file("set/" + name, "same\n");
  }
  // Left by a run killed more than a moment before.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const ino_t temp_inode = inode_of(tree.path("set/" + temp));
  const std::string skipped =
      "Skipped temporary file: " + tree.path("set/" + temp) + "\n";
  const RunResult dry = run({"--dry-run", tree.path("set"),
                             tree.path("set/" + temp), tree.path("set")});
  EXPECT_EQ(dry.status, 0);
  EXPECT_EQ(dry.err, skipped);
  EXPECT_EQ(dry.out.find("0123456789abcdef"), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("notours"), std::string::npos) << dry.out;
  const RunResult real = run({tree.path("set")});
  EXPECT_EQ(real.err, skipped);
  EXPECT_EQ(inode_of(tree.path("set/" + temp)), temp_inode);
  EXPECT_EQ(inode_of(tree.path("set/a")), inode_of(tree.path("set/b")));
  EXPECT_EQ(inode_of(tree.path("set/a")),
            inode_of(tree.path("set/.fyldra-tmp.notours")));
  EXPECT_EQ(read_file(tree.path("set/" + temp)), "same\n");
}

// A temporary name is named as the set ends only where it still names the
// file the walk met, unchanged since a moment before the run began: one
// that another run uses lives for microseconds, and is gone by then, or
// its file changed, or it was made a moment before (the race shim renames
// an old one away, or away and back, as the run makes its first link).
TEST(LinkE2e, TemporaryNamesInUseByAnotherRunAreNotNamed) {
  const std::string temp = ".fyldra-tmp.0123456789abcdef";
  enum class Temp { gone, back, young };
  const struct {
    Temp what;
    const char* why;
  } rows[] = {{Temp::gone, "gone"},
              {Temp::back, "renamed away and back"},
              {Temp::young, "made a moment before"}};
  std::vector<TempTree> trees(std::size(rows));
  for (std::size_t r = 0; r < std::size(rows); ++r) {
    for (const std::string& name : {std::string("a"), std::string("b"), temp}) {
      if (name != temp || rows[r].what != Temp::young) {
        trees[r].file("set/" + name, "same\n");
      }
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  for (std::size_t r = 0; r < std::size(rows); ++r) {
    SCOPED_TRACE(rows[r].why);
    const TempTree& tree = trees[r];
    RunOptions options;
    options.args = {tree.path("set")};
    load_race_shim(options);
    if (rows[r].what == Temp::young) {
      tree.file("set/" + temp, "same\n");
    } else {
      options.env.push_back(
          "FYLDRA_TEST_BEFORE_LINK=" + tree.path("set/" + temp) + " " +
          tree.path("aside"));
    }
    if (rows[r].what == Temp::back) {
      options.env.push_back(
          "FYLDRA_TEST_BEFORE_EXCHANGE=" + tree.path("aside") + " " +
          tree.path("set/" + temp));
    }
    const RunResult result = run_fyldra(options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(inode_of(tree.path("set/a")), inode_of(tree.path("set/b")));
    EXPECT_EQ(exists(tree.path("set/" + temp)), rows[r].what != Temp::gone);
  }
}

// A writer that gets in while the copy is made: the copy may be of neither
// version, so it is never put in place of the second name. Where the run
// holds a lease on the first file the writer waits for the run to let it
// go; here the files are another user's, whom the run may not take a lease
// on, and the writer writes at once (the race shim, as the copy's first
// bytes are written).
TEST(LinkE2e, AFirstFileWrittenDuringItsCopyIsNotCopied) {
  SKIP_UNLESS_ROOT("mounting a tmpfs and running as uid 65534");
  TempTree tree;
  tree.file("set/a1", "payload\n", 0666);
  for (int i = 1; i <= 7; ++i) {
    tree.file("set/z" + std::to_string(i), "zzzzzzz" + std::to_string(i), 0666);
  }
  TmpfsMount mount(tree.path("set/mnt"), "1m");
  ASSERT_TRUE(mount.mounted());
  tree.dir("set/mnt", 0777);
  tree.file("set/mnt/a0", "payload\n", 0666);
  tree.dir("set", 0755);
  const ino_t second = inode_of(tree.path("set/mnt/a0"));
  RunOptions options;
  options.args = {tree.path("set")};
  options.as_nobody = true;
  load_race_shim(options);
  options.env.push_back("FYLDRA_TEST_WRITE_DURING_COPY=" + tree.path("set/a1"));
  const RunResult result = run_fyldra(options);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(read_file(tree.path("set/a1")), "payload\nlate\n");
  EXPECT_EQ(read_file(tree.path("set/mnt/a0")), "payload\n");
  EXPECT_EQ(inode_of(tree.path("set/mnt/a0")), second);
  EXPECT_TRUE(stray_temp_names(tree.root()).empty());
}

// A file system full, of blocks or of inodes, or a disk that loses the
// copy's write (its fsync fails, see the race shim), makes no copy: the
// copy fails, and the second file stays as it was.
TEST(LinkE2e, FullDiskKeepsTheSecondFile) {
  SKIP_UNLESS_ROOT("mounting a tmpfs");
  const struct {
    const char* options;  // after "size="
    bool filler;
    bool fsync_fails;
    const char* why;
  } rows[] = {
      {"64k", true, false, "no block free"},
      {"1m,nr_inodes=2", false, false, "no inode free"},
      {"1m", false, true, "the copy not made durable"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    TempTree tree;
    const std::string payload(40 * 1024, 'p');
    tree.file("set/a1", payload);
    add_ordering_fillers(tree, payload.size());
    TmpfsMount mount(tree.path("set/mnt"), row.options);
    ASSERT_TRUE(mount.mounted());
    tree.file("set/mnt/a0", payload);
    if (row.filler) {
      tree.file("set/mnt/filler", std::string(64 * 1024, 'f'));
    }
    RunOptions options;
    options.args = {tree.path("set")};
    if (row.fsync_fails) {
      load_race_shim(options);
      options.env.emplace_back("FYLDRA_TEST_FAIL_FSYNC=1");
    }
    const ino_t second = inode_of(tree.path("set/mnt/a0"));
    const RunResult result = run_fyldra(options);
    EXPECT_EQ(result.err, "Failed to hardlink or copy: " + tree.root() +
                              "/set/{a1,mnt/a0}\n");
    EXPECT_EQ(read_file(tree.path("set/mnt/a0")), payload);
    EXPECT_EQ(inode_of(tree.path("set/mnt/a0")), second);
    EXPECT_TRUE(stray_temp_names(tree.root()).empty());
  }
}

TEST(LinkE2e, DeepTreeWithFewDescriptors) {
  TempTree tree;
  std::string deep;
  for (int level = 0; level < 3000; ++level) {
    deep += (level == 0 ? "" : "/") + std::string("d");
  }
  // Paths beyond PATH_MAX: build the chain relative to each level.
  ASSERT_EQ(::chdir(tree.root().c_str()), 0);
  for (int level = 0; level < 3000; ++level) {
    ASSERT_EQ(::mkdir("d", 0755), 0);
    ASSERT_EQ(::chdir("d"), 0);
    if (level % 1000 == 999) {
      tree.file("unused", "");
      std::FILE* a = std::fopen("dup1", "w");
      std::fputs("deep", a);
      std::fclose(a);
      std::FILE* b = std::fopen("dup2", "w");
      std::fputs("deep", b);
      std::fclose(b);
    }
  }
  ASSERT_EQ(::chdir("/"), 0);
  RunOptions options;
  options.args = {"-q", "-v", "-v", tree.root()};
  options.open_file_limit = 64;
  const RunResult result = run_fyldra(options);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out.substr(0, 41),
            "Considering 6 total files for duplicates\n");
  EXPECT_EQ(result.err, "");
  ASSERT_EQ(::chdir(tree.root().c_str()), 0);
  int linked = 0;
  std::string probe;
  for (int level = 0; level < 3000; ++level) {
    ASSERT_EQ(::chdir("d"), 0);
    if (level % 1000 == 999) {
      linked += inode_of("dup1") == inode_of("dup2") ? 1 : 0;
    }
  }
  ASSERT_EQ(::chdir("/"), 0);
  EXPECT_EQ(linked, 3);
}

}  // namespace
}  // namespace fyldra::test

namespace fyldra::test {
namespace {

TEST(LinkE2e, ClosedStandardOutputDoesNotStopTheWork) {
  TempTree tree;
  tree.file("a", "dup");
  tree.file("b", "dup");
  RunOptions options;
  options.args = {tree.path("a"), tree.path("b")};
  options.stdout_closed = true;
  const RunResult result = run_fyldra(options);
  EXPECT_EQ(result.err, "error: broken pipe\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(inode_of(tree.path("a")), inode_of(tree.path("b")));
}

// Many families of two, so that a run lasts long enough to be interrupted.
void many_duplicates(const TempTree& tree, int families) {
  for (int i = 0; i < families; ++i) {
    const std::string body = "family " + std::to_string(i) + "\n";
    tree.file("d" + std::to_string(i % 16) + "/a" + std::to_string(i), body);
    tree.file("d" + std::to_string(i % 16) + "/b" + std::to_string(i), body);
  }
}

TEST(LinkE2e, StopSignalsFinishThePairAndEndWithTheirStatus) {
  for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(number);
    TempTree tree;
    many_duplicates(tree, 3000);
    bool interrupted = false;
    for (int delay = 20; delay < 5000 && !interrupted; delay *= 2) {
      RunOptions options;
      options.args = {"-q", tree.root()};
      options.signal_number = number;
      options.signal_after_ms = delay;
      const RunResult result = run_fyldra(options);
      if (result.status == 0) {
        break;  // finished first: nothing left to interrupt
      }
      if (result.signal != 0) {
        continue;  // arrived before the handlers were in place
      }
      EXPECT_EQ(result.status, 128 + number);
      EXPECT_EQ(result.err, "");
      interrupted = result.status == 128 + number;
    }
    EXPECT_TRUE(interrupted) << "no run could be interrupted";
    for (int i = 0; i < 3000; ++i) {
      const std::string body = "family " + std::to_string(i) + "\n";
      const std::string dir = "d" + std::to_string(i % 16) + "/";
      ASSERT_EQ(read_file(tree.path(dir + "a" + std::to_string(i))), body);
      ASSERT_EQ(read_file(tree.path(dir + "b" + std::to_string(i))), body);
    }
    EXPECT_TRUE(stray_temp_names(tree.root()).empty());
  }
}

}  // namespace
}  // namespace fyldra::test

namespace fyldra::test {
namespace {

// What a terminal shows after `bytes`: carriage return goes to the start of
// the line, ESC [ K clears to its end.
std::string screen_after(const std::string& bytes) {
  std::string screen;
  std::string line;
  std::size_t cursor = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\r') {
      cursor = 0;
    } else if (c == '\n') {
      screen += line + "\n";
      line.clear();
      cursor = 0;
    } else if (bytes.compare(i, 3, "\x1b[K") == 0) {
      line.resize(cursor);
      i += 2;
    } else {
      if (cursor < line.size()) {
        line[cursor] = c;
      } else {
        line.push_back(c);
      }
      ++cursor;
    }
  }
  return screen + line;
}

// Every text the progress line drew: what stands between a carriage return
// and the ESC [ K that ends a draw (an erase draws nothing).
std::vector<std::string> drawn_texts(const std::string& bytes) {
  std::vector<std::string> texts;
  for (std::size_t start = bytes.find('\r'); start != std::string::npos;
       start = bytes.find('\r', start + 1)) {
    const std::size_t end = bytes.find("\x1b[K", start);
    if (end != std::string::npos && end > start + 1) {
      texts.push_back(bytes.substr(start + 1, end - start - 1));
    }
  }
  return texts;
}

TEST(LinkE2e, ProgressLineOnATerminalLeavesNoTrace) {
  TempTree tree;
  for (int i = 0; i < 600; ++i) {
    tree.file("many/f" + std::to_string(i), std::string(1 + i, 'x'));
  }
  tree.file("locked/a", "same");
  tree.file("locked/b", "same");
  tree.dir("locked", 0555);
  const std::string failure =
      "Failed to remove second file for hardlinking: " + tree.root() +
      "/locked/{b,a}\n";
  RunOptions options;
  options.args = {tree.path("many"), tree.path("locked/a"),
                  tree.path("locked/b")};
  // Root writes into a mode-0555 directory; any other user cannot.
  options.as_nobody = running_as_root();
  options.stderr_on_terminal = true;
  RunResult result;
  for (const int columns : {30, 200}) {
    SCOPED_TRACE(columns);
    options.terminal_columns = columns;
    result = run_fyldra(options);
    const std::vector<std::string> texts = drawn_texts(result.err);
    ASSERT_GE(texts.size(), 2u);
    EXPECT_NE(texts.front().find("files seen"), std::string::npos);
    EXPECT_NE(texts.back().find("compared"), std::string::npos);
    if (columns == 200) {
      // locked/a, locked/b and many/f3 are the files of 4 bytes, each read
      // once as it is compared.
      EXPECT_EQ(texts.back(),
                "fyldra: 100% compared (12 B of 12 B), 0 names linked");
    }
    for (const std::string& text : texts) {
      // Short of the last column, so the line can never wrap.
      EXPECT_LT(text.size(), static_cast<std::size_t>(columns)) << text;
      EXPECT_EQ(text.find_first_of("\r\n\x1b"), std::string::npos) << text;
    }
    // What stays: the failure, and the line that says what the run freed.
    const std::string closing =
        "fyldra: replaced 0 names, freeing 0 files and 0 B (0 bytes), in ";
    const std::string screen = screen_after(result.err);
    EXPECT_EQ(screen.rfind(failure + closing, 0), 0u) << screen;
    EXPECT_EQ(screen.find('\n', failure.size()), screen.size() - 1) << screen;
    EXPECT_EQ(result.status, 0);
  }

  options.args.insert(options.args.begin(), "-q");
  result = run_fyldra(options);
  EXPECT_EQ(result.err, failure) << "quiet runs draw nothing";
}

}  // namespace
}  // namespace fyldra::test
