// The walk on many threads collects what a walk on one thread collects, in
// the same order.
#include "search/walk/walk.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>
#include <string>
#include <vector>

#include "search/counters.hpp"
#include "sys/task_runner.hpp"
#include "temp_tree.hpp"

namespace fyldra::search::walk {
namespace {

// The regular files below `dir` of at least `min_size` bytes, depth first,
// each directory's entries in the order readdir gives them.
void reference_walk(const std::string& dir, std::uint64_t min_size,
                    std::vector<std::string>& out) {
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) {
    return;
  }
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") {
      continue;
    }
    const std::string path = dir + "/" + name;
    struct stat status {};
    // lstat does not follow links, so a symbolic link is neither a regular file nor a directory
    // here and adds nothing; this also keeps the recursion out of link cycles.
    if (::lstat(path.c_str(), &status) != 0) {
      continue;
    }
    if (S_ISREG(status.st_mode) &&
        static_cast<std::uint64_t>(status.st_size) >= min_size) {
      out.push_back(path);
    } else if (S_ISDIR(status.st_mode)) {
      // Recursing at once puts a subdirectory's files before the entries still to be read here,
      // which is the order the walk is held to.
      reference_walk(path, min_size, out);
    }
  }
  ::closedir(listing);
}

// Runs the walk and returns its paths in discovery order, whatever order the threads recorded the
// files in.
std::vector<std::string> walked(const std::vector<std::string>& targets,
                                const ResourcePlan& plan) {
  RunSettings settings;
  settings.min_size = 2;
  sys::set_task_threads(plan.threads);
  const CollectedFiles collected = walk_targets(targets, settings, plan);
  std::vector<std::string> paths(collected.files.size());
  for (std::size_t i = 0; i < collected.files.size(); ++i) {
    // Place discovered[i] belongs to files[i]: if files[0] was discovered third, discovered[0] is
    // 2 and its path goes to paths[2].
    paths[collected.discovered[i]] =
        collected.paths.path(collected.files[i].node());
  }
  return paths;
}

TEST(Walk, ManyThreadsFindWhatOneFindsInItsOrder) {
  test::TempTree tree;
  std::mt19937 random(3);
  std::vector<std::string> dirs = {"t"};
  for (int d = 0; d < 300; ++d) {
    dirs.push_back(dirs[random() % dirs.size()] + "/d" + std::to_string(d));
    tree.dir(dirs.back());
  }
  for (int f = 0; f < 3000; ++f) {
    tree.file(dirs[random() % dirs.size()] + "/f" + std::to_string(f),
              std::string(random() % 4, 'x'));  // some below the minimum
  }
  // A directory too wide for one read of its listing, with directories
  // and a link among its files: its queries are asked a piece at a time.
  tree.dir("t/wide");
  for (int f = 0; f < 8000; ++f) {
    const std::string name = "t/wide/w" + std::to_string(f);
    if (f % 997 == 0) {
      tree.dir(name);
      tree.file(name + "/inside", "a file below");
    } else if (f % 1009 == 0) {
      tree.symlink(tree.path("t/d0"), name);
    } else {
      tree.file(name, std::string(f % 4, 'w'));
    }
  }
  tree.symlink(tree.path("t/d0"), "t/link");
  tree.file("lone", "a target file");
  // Targets: the tree, a file, a subdirectory again, the tree again.
  const std::vector<std::string> targets = {tree.path("t"), tree.path("lone"),
                                            tree.path(dirs[5]), tree.path("t")};
  std::vector<std::string> expected;
  for (const std::string& target : targets) {
    if (target == tree.path("lone")) {
      expected.push_back(target);
    } else {
      reference_walk(target, 2, expected);
    }
  }
  const struct {
    std::size_t threads;
    std::size_t walk_dirs;
    const char* why;
  } rows[] = {
      {1, 1024, "one thread"},
      {8, 1024, "eight threads"},
      {8, 1, "eight threads, each directory opened by its whole path"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    ResourcePlan plan;
    plan.threads = row.threads;
    plan.walk_dirs = row.walk_dirs;
    EXPECT_EQ(walked(targets, plan), expected);
  }
  sys::set_task_threads(1);
}

// Where the listing gives no kinds (ext4 made without them), each entry's
// status tells them: the walk finds what it finds elsewhere, directories
// and all.
TEST(Walk, AListingWithoutKindsIsWalkedByStatus) {
  test::TempTree tree;
  test::FsImage image(tree.path("fs"), "8M", "ext4", "-O ^filetype");
  if (!image.mounted()) {
    GTEST_SKIP() << "no ext4 image without file types could be mounted";
  }
  for (const char* name : {"fs/t/a", "fs/t/sub/b", "fs/t/sub/deeper/c"}) {
    tree.file(name, "a file");
  }
  tree.symlink(tree.path("fs/t/sub"), "fs/t/link");
  std::vector<std::string> expected;
  reference_walk(tree.path("fs/t"), 2, expected);
  ASSERT_EQ(expected.size(), 3U);
  ResourcePlan plan;
  EXPECT_EQ(walked({tree.path("fs/t")}, plan), expected);
}

// The walk asks the status only of entries whose kind the listing leaves
// open: links and pipes cost no query.
TEST(Walk, EntriesOfAKindTheListingTellsAreNotQueried) {
  const auto queries_of = [](bool others) {
    test::TempTree tree;
    for (const char* name : {"t/a", "t/b", "t/sub/c"}) {
      tree.file(name, "a file");
    }
    if (others) {
      tree.symlink(tree.path("t/a"), "t/link");
      tree.symlink("nowhere", "t/dangling");
      EXPECT_EQ(::mkfifo(tree.path("t/fifo").c_str(), 0644), 0);
    }
    ResourcePlan plan;
    const Counters before = counters();
    walked({tree.path("t")}, plan);
    return counters().status_queries - before.status_queries;
  };
  EXPECT_EQ(queries_of(true), queries_of(false));
}

}  // namespace
}  // namespace fyldra::search::walk
