// Random command lines against the real binary: no crash, no hang, no change.
#include <gtest/gtest.h>

#include <random>

#include "e2e/run_binary.hpp"
#include "temp_tree.hpp"

namespace fyldra::test {
namespace {

// Random command lines over an empty directory: the program may refuse
// them, but never crash, hang, change the directory or end otherwise than
// with status 0 or 1.
TEST(CliFuzzE2e, RandomCommandLinesNeverCrashOrChangeAnything) {
  TempTree tree;
  tree.dir("empty");
  const std::string before = describe_tree(tree.root());
  const std::vector<std::string> vocabulary = {
      "-v",
      "-q",
      "-i",
      "-h",
      "-V",
      "-m",
      "-s",
      "--verbose",
      "--quiet",
      "--dry-run",
      "--no-brace-output",
      "--min-size",
      "--separator",
      "--argument-file",
      "--help",
      "--version",
      "--",
      "-",
      ";",
      "",
      "=",
      "-vqi",
      "-m0",
      "-m=",
      "-s;",
      "--min-size=18446744073709551616",
      "--separator=",
      "--verbos",
      "--x=y",
      "-x",
      "empty",
      ".",
      "..",
      "\xFF",
      "-\xC3\xA9",
      "a b",
      "--dry-run=1",
      "-mh",
      "nonexistent"};
  std::mt19937 random(7);
  int runs = 0;
  for (; runs < 2000; ++runs) {
    RunOptions options;
    options.cwd = tree.path("empty");
    options.timeout_seconds = 10;
    const std::size_t count = random() % 7;
    for (std::size_t i = 0; i < count; ++i) {
      if (random() % 5 == 0) {
        std::string junk(random() % 6, '\0');
        for (char& c : junk) {
          c = static_cast<char>(1 + random() % 255);
        }
        options.args.push_back(junk);
      } else {
        options.args.push_back(vocabulary[random() % vocabulary.size()]);
      }
    }
    // Only dry runs: an accepted command line must not link anything, and
    // the directory has nothing to link anyway.
    options.args.insert(options.args.begin(), "--dry-run");
    const RunResult result = run_fyldra(options);
    std::string shown;
    for (const std::string& arg : options.args) {
      shown += "[" + arg + "] ";
    }
    ASSERT_FALSE(result.timed_out) << shown;
    ASSERT_EQ(result.signal, 0) << shown;
    ASSERT_TRUE(result.status == 0 || result.status == 1) << shown;
  }
  EXPECT_EQ(describe_tree(tree.root()), before);
  std::printf("ran %d random command lines\n", runs);
}

}  // namespace
}  // namespace fyldra::test
