// The grouped engine must be indistinguishable from the literal pairwise
// loop: same standard output, same standard error, same final tree.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "search/counters.hpp"
#include "search/run.hpp"
#include "temp_tree.hpp"

namespace fyldra::search {
namespace {

using test::TempTree;

struct Outcome {
  std::string out;
  std::string err;
  std::string tree;
};

// Runs one set in a child process (optionally as uid 65534) with its
// standard streams captured.
Outcome run_child(const std::string& root, RunSettings settings, bool as_nobody,
                  const std::string& capture_dir) {
  const std::string out_path = capture_dir + "/out";
  const std::string err_path = capture_dir + "/err";
  const pid_t child = fork();
  if (child == 0) {
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
      _exit(2);
    }
    if (as_nobody && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 ||
                      setuid(65534) != 0)) {
      _exit(3);
    }
    run(cli::TargetSet{{root}}, settings);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return Outcome{test::read_file(out_path), test::read_file(err_path),
                 test::describe_tree(root)};
}

std::string contents_of_tree(const std::string& root) {
  std::string all;
  const std::string list = test::describe_tree(root);
  std::size_t pos = 0;
  while (pos < list.size()) {
    const std::size_t end = list.find('\n', pos);
    const std::string line = list.substr(pos, end - pos);
    pos = end + 1;
    if (line.rfind("same:", 0) == 0 || line.back() == '/') {
      continue;
    }
    const std::string name = line.substr(0, line.find(' '));
    all += name + "=" +
           std::to_string(
               std::hash<std::string>()(test::read_file(root + "/" + name))) +
           "\n";
  }
  return all;
}

// A random tree: families of identical files, same-size files that differ
// only in one byte near the start or the end, existing hard links,
// unreadable files, read-only directories.
void build_random_tree(const TempTree& tree, std::mt19937& random) {
  const std::size_t sizes[] = {1, 3, 4096, 4097, 70000};
  const int files = 8 + static_cast<int>(random() % 40);
  std::vector<std::string> made;
  for (int i = 0; i < files; ++i) {
    const std::string dir = "d" + std::to_string(random() % 4);
    std::string name;
    for (int c = 0, n = 1 + static_cast<int>(random() % 3); c < n; ++c) {
      name.push_back(static_cast<char>('a' + random() % 5));
    }
    name += std::to_string(i);
    const std::string relative = dir + "/" + name;
    if (!made.empty() && random() % 8 == 0) {
      tree.link(made[random() % made.size()], relative);
      made.push_back(relative);
      continue;
    }
    const std::size_t size = sizes[random() % 3 + (random() % 2) * 2];
    std::string body(size, static_cast<char>('A' + random() % 2));
    switch (random() % 4) {
      case 0:
        body.back() = static_cast<char>('x' + random() % 2);
        break;
      case 1:
        body.front() = static_cast<char>('x' + random() % 2);
        break;
      default:
        break;
    }
    tree.file(relative, body, random() % 7 == 0 ? 0600 : 0644);
    made.push_back(relative);
  }
  for (int d = 0; d < 4; ++d) {
    const std::string dir = tree.path("d" + std::to_string(d));
    if (test::exists(dir) && random() % 5 == 0) {
      chmod(dir.c_str(), 0555);
    }
  }
}

// Runs the pairwise loop, then the grouped engine, each on a fresh copy of
// `pristine` at the same path.
std::pair<Outcome, Outcome> run_both_engines(const TempTree& pristine,
                                             RunSettings settings,
                                             bool as_nobody) {
  TempTree work;
  TempTree capture;
  const std::string target = work.path("t");
  Outcome outcomes[2];
  for (int pass = 0; pass < 2; ++pass) {
    const std::string reset = "rm -rf '" + target + "' && cp -a '" +
                              pristine.root() + "' '" + target + "'";
    EXPECT_EQ(std::system(reset.c_str()), 0);
    settings.engine = pass == 0 ? Engine::pairwise : Engine::grouped;
    outcomes[pass] = run_child(target, settings, as_nobody, capture.root());
    outcomes[pass].tree += contents_of_tree(target);
    EXPECT_TRUE(test::stray_temp_names(target).empty());
  }
  return {outcomes[0], outcomes[1]};
}

TEST(EngineOracle, GroupedEqualsPairwiseOnRandomTrees) {
  std::size_t report_lines = 0;
  std::size_t failure_lines = 0;
  for (unsigned seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    TempTree pristine;
    build_random_tree(pristine, random);
    RunSettings settings;
    settings.dry_run = seed % 3 == 0;
    settings.verbosity = static_cast<Verbosity>(static_cast<int>(seed % 4) - 1);
    const auto [pairwise, grouped] =
        run_both_engines(pristine, settings, seed % 2 == 0);
    EXPECT_EQ(grouped.out, pairwise.out);
    EXPECT_EQ(grouped.err, pairwise.err);
    EXPECT_EQ(grouped.tree, pairwise.tree);
    report_lines += static_cast<std::size_t>(
        std::count(pairwise.out.begin(), pairwise.out.end(), '\n'));
    failure_lines += static_cast<std::size_t>(
        std::count(pairwise.err.begin(), pairwise.err.end(), '\n'));
  }
  // The trees must really exercise both kinds of line.
  EXPECT_GT(report_lines, 100u);
  EXPECT_GT(failure_lines, 10u);
  std::printf("compared %zu report lines and %zu failure lines\n", report_lines,
              failure_lines);
}

// One large family: its replacements run on several threads, yet lines,
// failures and the final tree are those of the pairwise loop.
TEST(EngineOracle, LargeFamilyReplacedInParallel) {
  TempTree pristine;
  for (int i = 0; i < 150; ++i) {
    pristine.file("d" + std::to_string(i % 6) + "/f" + std::to_string(1000 + i),
                  "the same contents\n");
  }
  // Everything belongs to the user the runs are made as, but for one
  // directory that refuses new names.
  const std::string owners = "chown -R 65534:65534 '" + pristine.root() +
                             "' && chown 0:0 '" + pristine.path("d3") + "'";
  ASSERT_EQ(std::system(owners.c_str()), 0);
  const auto [pairwise, grouped] =
      run_both_engines(pristine, RunSettings{}, true);
  EXPECT_EQ(grouped.out, pairwise.out);
  EXPECT_EQ(grouped.err, pairwise.err);
  EXPECT_EQ(grouped.tree, pairwise.tree);
  EXPECT_FALSE(pairwise.err.empty()) << "the root-owned directory refuses";
  EXPECT_GT(std::count(pairwise.out.begin(), pairwise.out.end(), '\n'), 100);
}

TEST(EngineCounters, EachInodeIsReadAtMostOnceWithOneStatusQueryPerMember) {
  TempTree tree;
  const std::string body(100000, 'q');
  for (int i = 0; i < 30; ++i) {
    tree.file("f" + std::to_string(i), body);
  }
  tree.link("f0", "g0");                          // a second name of one inode
  tree.file("h", std::string(99999, 'q') + "z");  // differs at the end
  RunSettings settings;
  settings.dry_run = true;
  settings.verbosity = -1;
  counters() = Counters{};
  run(cli::TargetSet{{tree.root()}}, settings);
  const Counters seen = counters();
  // 31 distinct inodes of 100000 bytes, each read once, and nothing twice.
  EXPECT_EQ(seen.bytes_read, 31u * 100000u);
  EXPECT_EQ(seen.files_opened, 31u);
  // Walk: the target twice (by path, then as opened) and 32 entries;
  // group: one per member; opening: one per inode read.
  EXPECT_EQ(seen.status_queries, 2u + 32u + 32u + 31u);

  settings.dry_run = false;
  counters() = Counters{};
  run(cli::TargetSet{{tree.root()}}, settings);
  EXPECT_EQ(test::inode_of(tree.path("f0")), test::inode_of(tree.path("f29")));
  EXPECT_NE(test::inode_of(tree.path("h")), test::inode_of(tree.path("f29")));
  // 29 replacements (g0 survives and f0 already shares its inode), each
  // with two checks by name before and after making the temporary link, and
  // one of the link itself.
  EXPECT_EQ(counters().status_queries, 2u + 32u + 32u + 31u + 29u * 5u);
}

}  // namespace
}  // namespace fyldra::search

namespace fyldra::search {
namespace {

// More distinct blocks than the copies kept for one step: the files beyond
// the budget are still confirmed byte for byte, without holding more memory.
TEST(EngineCounters, MoreDistinctBlocksThanTheBudgetStillLinkExactly) {
  TempTree tree;
  constexpr int k_pairs = 300;
  for (int i = 0; i < k_pairs; ++i) {
    std::string body(4096, static_cast<char>('a' + i % 26));
    body.replace(0, 8, std::to_string(10000000 + i));
    tree.file("a/" + std::to_string(i), body);
    tree.file("b/" + std::to_string(i), body);
  }
  RunSettings settings;
  settings.verbosity = -1;
  counters() = Counters{};
  run(cli::TargetSet{{tree.root()}}, settings);
  for (int i = 0; i < k_pairs; ++i) {
    EXPECT_EQ(test::inode_of(tree.path("a/" + std::to_string(i))),
              test::inode_of(tree.path("b/" + std::to_string(i))))
        << i;
    if (i > 0) {
      EXPECT_NE(test::inode_of(tree.path("a/" + std::to_string(i))),
                test::inode_of(tree.path("a/" + std::to_string(i - 1))));
    }
  }
  // Every file once, and at most one block again per file beyond the budget.
  EXPECT_GE(counters().bytes_read, 2u * k_pairs * 4096u);
  EXPECT_LE(counters().bytes_read, 3u * k_pairs * 4096u);
}

}  // namespace
}  // namespace fyldra::search
