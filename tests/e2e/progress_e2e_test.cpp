// The progress line on a terminal over a long run: how often it is drawn,
// what it shows last, and that the report is the same as without it.
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "e2e/run_binary.hpp"
#include "privilege.hpp"
#include "temp_tree.hpp"

namespace fyldra::test {
namespace {

// 2,000 size groups of four identical files: 6,000 names linked, the
// report written in many blocks while the groups are still being linked.
constexpr int k_sizes = 2000;
constexpr int k_copies = 4;

void build_groups(const TempTree& tree, int sizes = k_sizes) {
  for (int size = 1; size <= sizes; ++size) {
    for (int copy = 0; copy < k_copies; ++copy) {
      tree.file("d" + std::to_string(size % 50) + "/f" + std::to_string(size) +
                    "_" + std::to_string(copy),
                std::string(static_cast<std::size_t>(size), 'x'));
    }
  }
}

std::string with_root_named(std::string text, const std::string& root) {
  for (std::size_t at; (at = text.find(root)) != std::string::npos;) {
    text.replace(at, root.size(), "ROOT");
  }
  return text;
}

// The line a run ends with on a terminal, after the progress line's last
// erase; empty when there is none.
std::string closing_line_of(const std::string& err) {
  const std::size_t erased = err.rfind("\x1b[K");
  const std::size_t from = erased == std::string::npos ? 0 : erased + 3;
  return err.size() > from && err.back() == '\n'
             ? err.substr(from, err.size() - from - 1)
             : std::string();
}

// What the line wrote, one entry per carriage return: a draw's text, or ""
// for an erase, up to the closing line. Empty when anything else reached
// the terminal.
std::vector<std::string> frames_of(std::string err) {
  const std::string closing = closing_line_of(err);
  if (!closing.empty()) {
    err.resize(err.size() - closing.size() - 1);
  }
  std::vector<std::string> frames;
  const std::string end = "\x1b[K";
  for (std::size_t at = 0; at < err.size();) {
    const std::size_t stop = err.find(end, at);
    if (err[at] != '\r' || stop == std::string::npos) {
      return {};
    }
    const std::string text = err.substr(at + 1, stop - at - 1);
    if (text.find_first_of("\r\n\x1b") != std::string::npos) {
      return {};
    }
    frames.push_back(text);
    at = stop + end.size();
  }
  return frames;
}

// N in "..., N names linked"; -1 for another text.
long names_linked(std::string text) {
  // While names are still to be checked, their count follows.
  if (text.ends_with(" checked")) {
    text.erase(text.rfind(", "));
  }
  const std::string tail = " names linked";
  const std::size_t comma = text.rfind(", ");
  if (comma == std::string::npos || text.size() < tail.size() ||
      text.compare(text.size() - tail.size(), tail.size(), tail) != 0) {
    return -1;
  }
  return std::stol(text.substr(comma + 2));
}

TEST(ProgressE2e, AtMostTenDrawsASecondEndingWithTheLastFigures) {
  TempTree reference;
  TempTree tree;
  build_groups(reference);
  build_groups(tree);
  RunOptions options;
  options.args = {reference.root()};
  const RunResult plain = run_fyldra(options);
  ASSERT_EQ(plain.status, 0);
  ASSERT_EQ(std::count(plain.out.begin(), plain.out.end(), '\n'),
            k_sizes * (k_copies - 1));

  options.args = {tree.root()};
  options.stderr_on_terminal = true;
  const auto started = std::chrono::steady_clock::now();
  const RunResult result = run_fyldra(options);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started)
          .count();
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(with_root_named(result.out, tree.root()) ==
              with_root_named(plain.out, reference.root()))
      << "the report is the same with the line on a terminal";

  const std::vector<std::string> frames = frames_of(result.err);
  ASSERT_FALSE(frames.empty()) << "only the line on the terminal:\n"
                               << result.err;
  std::vector<std::string> draws;
  for (const std::string& frame : frames) {
    if (!frame.empty()) {
      draws.push_back(frame);
    }
  }
  // Beyond ten a second: the last figures drawn before the line goes, and
  // one for a draw at each end of the time measured.
  EXPECT_LE(static_cast<double>(draws.size()), 10 * seconds + 3)
      << draws.size() << " draws in " << seconds << " s";
  EXPECT_LE(frames.size() - draws.size(), draws.size())
      << "only a line on the screen is erased";
  EXPECT_EQ(frames.back(), "") << "nothing is left on the terminal";
  ASSERT_FALSE(draws.empty());
  EXPECT_EQ(draws.back(),
            "fyldra: 100% compared (7.6 MiB of 7.6 MiB), 6000 names linked");
  EXPECT_EQ(
      closing_line_of(result.err)
          .rfind("fyldra: replaced 6000 names, freeing 6000 files and ", 0),
      0u)
      << result.err;
  long before = 0;
  for (const std::string& text : draws) {
    const long linked = names_linked(text);
    if (linked >= 0) {
      EXPECT_GE(linked, before) << "never older figures after newer ones";
      before = linked;
    }
  }
}

// A dry run reports every pair, six for each group of four, but counts the
// names a real run would link, each once: three for each group.
TEST(ProgressE2e, ADryRunCountsEachNameToLinkOnce) {
  TempTree tree;
  build_groups(tree, 300);
  RunOptions options;
  options.args = {"--dry-run", tree.root()};
  options.stderr_on_terminal = true;
  const RunResult result = run_fyldra(options);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'),
            300 * k_copies * (k_copies - 1) / 2);
  std::vector<std::string> draws;
  for (const std::string& frame : frames_of(result.err)) {
    if (!frame.empty()) {
      draws.push_back(frame);
    }
  }
  ASSERT_FALSE(draws.empty()) << result.err;
  EXPECT_EQ(
      draws.back(),
      "fyldra: 100% compared (176.3 KiB of 176.3 KiB), 900 names to link");
  EXPECT_EQ(
      closing_line_of(result.err)
          .rfind("fyldra: would replace 900 names, freeing 900 files and ", 0),
      0u)
      << result.err;
}

// The bytes in "... (N bytes), in ..." of a closing line; -1 without.
long long bytes_freed(const std::string& line) {
  const std::size_t open = line.rfind(" (");
  const std::size_t bytes = line.find(" bytes)", open);
  if (open == std::string::npos || bytes == std::string::npos) {
    return -1;
  }
  return std::stoll(line.substr(open + 2, bytes - open - 2));
}

long long used_bytes(const std::string& path) {
  struct statvfs status {};
  EXPECT_EQ(::statvfs(path.c_str(), &status), 0);
  return static_cast<long long>(status.f_blocks - status.f_bfree) *
         static_cast<long long>(status.f_frsize);
}

// On a fresh file system: families of plain files, of a file with a name
// outside the targets (which keeps it) and of files with holes. What the
// closing line says was freed is what the file system gained, within a
// block a file, and a dry run says the same beforehand.
TEST(ProgressE2e, TheClosingLineSaysWhatWasFreed) {
  SKIP_UNLESS_ROOT("mounting an ext4 image");
  TempTree tree;
  FsImage image(tree.path("fs"), "64M");
  ASSERT_TRUE(image.mounted());
  for (int copy = 0; copy < 3; ++copy) {
    tree.file("fs/set/a" + std::to_string(copy), std::string(20000, 'a'));
    tree.sparse_file("fs/set/holes" + std::to_string(copy), 1 << 20,
                     {{65536, std::string(8192, 'h')}});
  }
  tree.file("fs/set/b0", std::string(5000, 'b'));
  tree.file("fs/set/b1", std::string(5000, 'b'));
  tree.link("fs/set/b0", "fs/out/b0");
  ::sync();
  RunOptions options;
  options.args = {"--dry-run", tree.path("fs/set")};
  options.stderr_on_terminal = true;
  const std::string dry = closing_line_of(run_fyldra(options).err);
  options.args = {tree.path("fs/set")};
  const long long before = used_bytes(tree.path("fs"));
  const std::string real = closing_line_of(run_fyldra(options).err);
  ::sync();
  const long long after = used_bytes(tree.path("fs"));
  EXPECT_EQ(real.rfind("fyldra: replaced 5 names, freeing ", 0), 0u) << real;
  EXPECT_EQ(dry.rfind("fyldra: would replace 5 names, freeing ", 0), 0u) << dry;
  EXPECT_EQ(bytes_freed(dry), bytes_freed(real)) << dry << "\n" << real;
  EXPECT_GT(bytes_freed(real), 0) << real;
  std::printf("%s\n%s\ndf: %lld bytes\n", dry.c_str(), real.c_str(),
              before - after);
  EXPECT_NEAR(static_cast<double>(before - after),
              static_cast<double>(bytes_freed(real)), 5 * 4096.0)
      << real;
}

long long files_freed(const std::string& line) {
  const std::size_t at = line.find("freeing ");
  return at == std::string::npos ? -1 : std::stoll(line.substr(at + 8));
}

// The closing line counts a file freed once, however many names it had,
// and its bytes as the file system gains them: on ext4, xfs and btrfs,
// files of one to five names, a file kept by a name outside the targets,
// a copy made where no link can be, and (where blocks can be shared)
// reflinked copies, whose blocks stay with the files they were copied
// from. The dry run says the same beforehand.
TEST(ProgressE2e, TheClosingLineCountsEachFileFreedOnce) {
  SKIP_UNLESS_ROOT("mounting file system images");
  std::vector<std::string> ran;
  for (const char* kind : {"ext4", "xfs", "btrfs"}) {
    SCOPED_TRACE(kind);
    TempTree tree;
    FsImage image(tree.path("fs"), "320M", kind);
    if (!image.mounted()) {
      continue;  // no mkfs for it here
    }
    ran.emplace_back(kind);
    // Four names of two files, the one of three names or the other freed.
    tree.file("fs/set/x/a1", std::string(100 * 1024, 'a'));
    tree.link("fs/set/x/a1", "fs/set/x/a2");
    tree.link("fs/set/x/a1", "fs/set/x/a3");
    tree.file("fs/set/x/b", std::string(100 * 1024, 'a'));
    // Files of one to five names, more than eight names, sorted: the one
    // of five names, e5 the greatest, survives and the other four go.
    const std::string fifty(50 * 1024, 'f');
    for (const char file : {'a', 'b', 'c', 'd', 'e'}) {
      const std::string first = std::string("fs/set/y/") + file + "1";
      tree.file(first, fifty);
      for (int name = 2; name <= file - 'a' + 1; ++name) {
        tree.link(first,
                  std::string("fs/set/y/") + file + std::to_string(name));
      }
    }
    // A name outside the targets keeps its file; h1 to h7 go.
    tree.file("fs/set/z/g", std::string(30 * 1024, 'z'));
    tree.link("fs/set/z/g", "fs/out/g");
    for (int i = 1; i <= 8; ++i) {
      tree.file("fs/set/z/h" + std::to_string(i), std::string(30 * 1024, 'z'));
    }
    long long expected_files = 1 + 4 + 7;
    // Reflinked copies: their names go, their blocks stay.
    if (std::string(kind) != "ext4") {
      for (int i = 0; i < 4; ++i) {
        tree.file("fs/set/r/f" + std::to_string(i),
                  std::string(256 * 1024, static_cast<char>('0' + i)));
      }
      ASSERT_EQ(
          std::system(("cp -r --reflink=always '" + tree.path("fs/set/r") +
                       "' '" + tree.path("fs/set/r2") + "'")
                          .c_str()),
          0);
      expected_files += 4;
    }
    // A copy on a file system of its own below the set: it takes the room
    // its duplicate freed.
    TmpfsMount tmpfs(tree.path("fs/set/m"), "4m");
    ASSERT_TRUE(tmpfs.mounted());
    tree.file("fs/set/k", std::string(40 * 1024, 'k'));
    tree.file("fs/set/m/k", std::string(40 * 1024, 'k'));
    ::sync();
    RunOptions options;
    options.args = {"--dry-run", tree.path("fs/set")};
    options.stderr_on_terminal = true;
    const std::string dry = closing_line_of(run_fyldra(options).err);
    options.args = {tree.path("fs/set")};
    const long long before =
        used_bytes(tree.path("fs")) + used_bytes(tree.path("fs/set/m"));
    const std::string real = closing_line_of(run_fyldra(options).err);
    // xfs frees the blocks of files gone in the background, after the sync:
    // what it has freed is read until it says what the line says, for a
    // few seconds at most.
    long long after = 0;
    for (int look = 0; look < 100; ++look) {
      ::sync();
      after = used_bytes(tree.path("fs")) + used_bytes(tree.path("fs/set/m"));
      if (std::abs(static_cast<double>(before - after - bytes_freed(real))) <=
          16 * 4096.0) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::printf("%s: %s\n%s\ndf: %lld bytes\n", kind, dry.c_str(), real.c_str(),
                before - after);
    EXPECT_EQ(files_freed(real), expected_files) << real;
    EXPECT_EQ(files_freed(dry), expected_files) << dry;
    EXPECT_EQ(bytes_freed(dry), bytes_freed(real)) << dry << "\n" << real;
    if (std::string(kind) == "ext4") {
      EXPECT_EQ(bytes_freed(real), (100 + 4 * 50 + 7 * 30) * 1024LL) << real;
    }
    EXPECT_NEAR(static_cast<double>(before - after),
                static_cast<double>(bytes_freed(real)), 16 * 4096.0)
        << real;
  }
  EXPECT_FALSE(ran.empty());
}

}  // namespace
}  // namespace fyldra::test
