// Runs that meet the limits of the machine and of the file system: few
// processes, little memory, few descriptors, directories that cannot lose
// a name. Each ends cleanly, reports every replacement it made and leaves
// no temporary name.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "e2e/run_binary.hpp"
#include "temp_tree.hpp"

namespace fyldra::test {
namespace {

std::size_t lines_of(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Families of identical files, one directory each.
void build_families(const TempTree& tree, int families, int members) {
  for (int f = 0; f < families; ++f) {
    for (int m = 0; m < members; ++m) {
      tree.file("d" + std::to_string(f) + "/f" + std::to_string(1000 + m),
                "family " + std::to_string(f) + "\n");
    }
  }
}

std::map<std::string, ino_t> inodes_below(const TempTree& tree, int families,
                                          int members) {
  std::map<std::string, ino_t> inodes;
  for (int f = 0; f < families; ++f) {
    for (int m = 0; m < members; ++m) {
      const std::string name =
          "d" + std::to_string(f) + "/f" + std::to_string(1000 + m);
      inodes[name] = inode_of(tree.path(name));
    }
  }
  return inodes;
}

// One run over fresh families under `options` (targets filled in): what it
// wrote, and how many names now name another file than before.
struct LimitedRun {
  RunResult result;
  std::size_t replaced = 0;
  std::size_t strays = 0;
};

LimitedRun run_over_families(RunOptions options, bool owned_by_nobody) {
  constexpr int k_families = 4;
  constexpr int k_members = 200;
  TempTree tree;
  build_families(tree, k_families, k_members);
  if (owned_by_nobody) {
    const std::string chown = "chown -R 65534:65534 '" + tree.root() + "'";
    EXPECT_EQ(std::system(chown.c_str()), 0);
  }
  const auto before = inodes_below(tree, k_families, k_members);
  options.args = {tree.root()};
  LimitedRun run;
  // Other tests may run as uid 65534 at the same moment and use up a tiny
  // process limit before the program starts: then start it again.
  for (int attempt = 0; attempt < 20; ++attempt) {
    run.result = run_fyldra(options);
    if (run.result.status != 127) {
      break;
    }
    usleep(100 * 1000);
  }
  for (const auto& [name, inode] : inodes_below(tree, k_families, k_members)) {
    run.replaced += inode != before.at(name) ? 1 : 0;
  }
  run.strays = stray_temp_names(tree.root()).size();
  // Each run has a tree of its own: compare what it wrote without the root.
  for (std::string* text : {&run.result.out, &run.result.err}) {
    for (std::size_t at; (at = text->find(tree.root())) != std::string::npos;) {
      text->replace(at, tree.root().size(), "ROOT");
    }
  }
  return run;
}

// What every limited run must show: no signal, either the whole normal
// output or one error line with status 1, every replacement reported and
// no temporary name left.
void expect_clean_end(const LimitedRun& run, const RunResult& normal) {
  EXPECT_EQ(run.result.signal, 0) << run.result.err;
  if (run.result.status == 0) {
    EXPECT_TRUE(run.result.out == normal.out) << "the output of a normal run";
    EXPECT_EQ(run.result.err, normal.err);
  } else {
    EXPECT_EQ(run.result.status, 1);
    EXPECT_EQ(lines_of(run.result.err), 1u) << run.result.err;
  }
  EXPECT_EQ(run.replaced, lines_of(run.result.out)) << "every name reported";
  EXPECT_EQ(run.strays, 0u);
}

TEST(LimitsE2e, FewProcessesLeaveTheWorkToTheThreadsThereAre) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to run the program as uid 65534";
  }
  RunOptions options;
  options.as_nobody = true;
  const LimitedRun normal = run_over_families(options, true);
  ASSERT_EQ(normal.result.status, 0);
  ASSERT_EQ(lines_of(normal.result.out), 4u * 199u);
  for (long processes = 2; processes <= 6; ++processes) {
    SCOPED_TRACE("process limit " + std::to_string(processes));
    options.process_limit = processes;
    const LimitedRun limited = run_over_families(options, true);
    EXPECT_EQ(limited.result.status, 0);
    expect_clean_end(limited, normal.result);
  }
}

TEST(LimitsE2e, LittleMemoryEndsCleanly) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
#elif defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer reserves its shadow memory at the start, "
                  "beyond any address-space limit";
#else
  RunOptions options;
  const LimitedRun normal = run_over_families(options, false);
  ASSERT_EQ(normal.result.status, 0);
  std::string succeeded;
  for (const long mib : {8, 10, 12, 16, 24, 32, 48, 64, 96, 128}) {
    SCOPED_TRACE(std::to_string(mib) + " MiB of address space");
    options.address_space_limit = mib << 20;
    const LimitedRun limited = run_over_families(options, false);
    expect_clean_end(limited, normal.result);
    if (limited.result.status == 0) {
      succeeded += " " + std::to_string(mib);
    }
  }
  std::printf("runs that ended normally, by MiB of address space:%s\n",
              succeeded.c_str());
  // A limit that leaves room for the work must not end it: 128 MiB holds
  // the threads' stacks and the blocks being compared many times over.
  EXPECT_NE(succeeded.find(" 128"), std::string::npos) << succeeded;
#endif
}

// A family of 2,000 identical files reported in full, beside another
// group, so that groups are linked on several threads: some two million
// lines (130 MB) pass through a bounded amount of memory.
TEST(LimitsE2e, ALongReportNeedsLittleMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's own memory would be measured too";
#else
  TempTree tree;
  constexpr std::size_t k_family = 2000;
  for (std::size_t i = 0; i < k_family; ++i) {
    tree.file("family/f" + std::to_string(i), "the same\n");
  }
  tree.file("other/a", "xy");
  tree.file("other/b", "xy");
  RunOptions options;
  options.args = {"--dry-run", tree.root()};
  const RunResult result = run_fyldra(options);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(lines_of(result.out), k_family * (k_family - 1) / 2 + 1);
#if !defined(__SANITIZE_THREAD__)
  // Under ThreadSanitizer its shadow of the memory would be measured too;
  // the run is kept for the report's threads.
  EXPECT_LT(result.peak_memory_kib, 64 * 1024) << "KiB at the peak";
#endif
#endif
}

bool set_attribute(const std::string& path, const char* change) {
  const std::string command =
      std::string("chattr ") + change + " '" + path + "' 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

TEST(LimitsE2e, AppendOnlyAndImmutableDirectoriesRefuse) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "setting append-only and immutable attributes needs root";
  }
  for (const char* attribute : {"a", "i"}) {
    SCOPED_TRACE(std::string("chattr +") + attribute);
    TempTree tree;
    std::optional<FsImage> image;
    std::string base = tree.root();
    tree.dir("probe");
    if (!set_attribute(tree.path("probe"), "+a")) {
      image.emplace(tree.path("ext4"));
      if (!image->mounted()) {
        GTEST_SKIP() << "no file system here takes chattr, and no ext4 image "
                        "could be mounted";
      }
      base = tree.path("ext4");
    } else {
      set_attribute(tree.path("probe"), "-a");
    }
    for (const char* name : {"locked/a", "open/b"}) {
      const std::string path = base + "/" + name;
      std::filesystem::create_directories(
          std::filesystem::path(path).parent_path());
      tree.file(path.substr(tree.root().size() + 1), "same");
    }
    const std::string locked = base + "/locked";
    ASSERT_TRUE(
        set_attribute(locked, std::string("+").append(attribute).c_str()));
    const std::string before = describe_tree(base);
    RunOptions options;
    options.args = {locked + "/a", base + "/open/b"};
    const RunResult result = run_fyldra(options);
    set_attribute(locked, std::string("-").append(attribute).c_str());
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Failed to remove second file for hardlinking: " +
                              base + "/{open/b,locked/a}\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(describe_tree(base), before) << "both files as they were";
    EXPECT_TRUE(stray_temp_names(base).empty());
  }
}

// A read-only file system takes no new name: the pair is refused as a
// directory that cannot lose a name refuses it, and nothing is copied.
TEST(LimitsE2e, AReadOnlyFileSystemRefuses) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "mounting a tmpfs needs root";
  }
  TempTree tree;
  TmpfsMount mount(tree.path("ro"), "1m");
  ASSERT_TRUE(mount.mounted());
  tree.file("ro/a", "same");
  tree.file("ro/b", "same");
  ASSERT_EQ(
      std::system(("mount -o remount,ro '" + tree.path("ro") + "'").c_str()),
      0);
  const std::string before = describe_tree(tree.path("ro"));
  RunOptions options;
  options.args = {tree.path("ro")};
  const RunResult result = run_fyldra(options);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "Failed to remove second file for hardlinking: " +
                            tree.path("ro") + "/{a,b}\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(describe_tree(tree.path("ro")), before);
}

TEST(LimitsE2e, FewDescriptorsLinkEveryFamily) {
  TempTree tree;
  for (int i = 0; i < 12; ++i) {
    tree.file("flat/f" + std::to_string(10 + i), "flat\n");
  }
  std::string level = "deep";
  for (int i = 0; i < 30; ++i) {
    level += "/l" + std::to_string(i);
    tree.file(level + "/x", "deep\n");
  }
  const std::string pristine = tree.path("pristine");
  ASSERT_EQ(
      std::system(("mkdir '" + pristine + "' && cp -a '" + tree.path("flat") +
                   "' '" + tree.path("deep") + "' '" + pristine + "'")
                      .c_str()),
      0);
  const auto run_with = [&](std::optional<int> limit, bool dry) {
    const std::string reset = "rm -rf '" + tree.path("flat") + "' '" +
                              tree.path("deep") + "' && cp -a '" + pristine +
                              "/flat' '" + pristine + "/deep' '" + tree.root() +
                              "'";
    EXPECT_EQ(std::system(reset.c_str()), 0);
    RunOptions options;
    options.args = {tree.path("flat"), tree.path("deep")};
    if (dry) {
      options.args.insert(options.args.begin(), "--dry-run");
    }
    options.open_file_limit = limit;
    return run_fyldra(options);
  };
  const RunResult dry = run_with(std::nullopt, true);
  const RunResult real = run_with(std::nullopt, false);
  ASSERT_EQ(lines_of(dry.out), 12u * 11 / 2 + 30u * 29 / 2);
  ASSERT_EQ(lines_of(real.out), 11u + 29u);
  for (const int limit : {8, 9, 12, 16}) {
    SCOPED_TRACE("ulimit -n " + std::to_string(limit));
    EXPECT_EQ(run_with(limit, true).out, dry.out);
    const RunResult limited = run_with(limit, false);
    EXPECT_EQ(limited.out, real.out);
    EXPECT_EQ(limited.err, "");
    EXPECT_EQ(inode_of(tree.path("flat/f10")), inode_of(tree.path("flat/f21")));
  }
}

}  // namespace
}  // namespace fyldra::test
