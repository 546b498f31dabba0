// Resolution, the device check, the argument file and the prompt, run.
#include <gtest/gtest.h>
#include <unistd.h>

#include "e2e/run_binary.hpp"
#include "privilege.hpp"
#include "temp_tree.hpp"

namespace fyldra::test {
namespace {

// Runs the built program in temporary trees and checks what it settles before it searches for
// duplicates: which paths the targets name, whether a set lies on one device, what an argument
// file contributes and what the prompt's answer means. Most tests are tables whose rows give words
// and the expected output, errors and status. The rows of a test share one tree, so a row that
// linked or removed something would spoil those after it. run_in starts the program inside that
// tree, which lets rows use short relative names. Leaving out its input is distinct from passing
// an empty string, and the prompt test uses both.
RunResult run_in(const std::string& cwd, std::vector<std::string> args,
                 std::optional<std::string> input = std::nullopt) {
  RunOptions options;
  options.args = std::move(args);
  options.cwd = cwd;
  options.stdin_data = std::move(input);
  return run_fyldra(options);
}

// a/x and a/y are duplicates and no row passes --dry-run, so a run that went on past the failed
// target would join them and alter the tree's description.
TEST(ResolutionE2e, UnresolvableTargetsStopTheRunBeforeAnyChange) {
  TempTree tree;
  tree.file("a/x", "dup");
  tree.file("a/y", "dup");
  tree.symlink("/nonexistent", "dangling");
  tree.dir("b");
  const std::string before = describe_tree(tree.root());
  struct Row {
    std::vector<std::string> args;
    std::string err;
    const char* why;
  };
  // In the first row two good sets come before the bad one, which shows that later sets are
  // resolved before the first is worked on. The messages quote a name that is empty or holds a
  // blank and leave a plain one such as a/x/.. bare.
  const Row rows[] = {
      {{"a", ";", "b", ";", "no such"},
       "Failed to retrieve absolute path for \"no such\"\n",
       "a later set's target"},
      {{"a", ""}, "Failed to retrieve absolute path for \"\"\n", "empty"},
      {{"a/x/.."},
       "Failed to retrieve absolute path for a/x/..\n",
       "a component that is not a directory"},
      {{"dangling"},
       "Failed to retrieve absolute path for dangling\n",
       "a link to nothing"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const RunResult result = run_in(tree.root(), row.args);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, row.err);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(describe_tree(tree.root()), before);
  }
}

TEST(ResolutionE2e, TargetsResolveToCanonicalPaths) {
  TempTree tree;
  tree.file("real/one", "abc");
  tree.file("real/two/one", "abc");
  tree.symlink(tree.path("real"), "via");
  // a/../b steps up from where the link leads.
  const RunResult result = run_in(
      tree.path("real"), {"--dry-run", "one", tree.path("via/two/../two")});
  // The braces expand to real/two/one and real/one, so the link "via" has vanished from the second
  // target's path. The comparison also needs tree.root() itself to be free of links.
  EXPECT_EQ(result.out, "hardlinked " + tree.root() + "/real/{two/,\"\"}one\n");
  EXPECT_EQ(result.status, 0);
  // The directory holds a single file, yet the count is 0: a file that no other could match is not
  // counted.
  const RunResult dot = run_in(tree.path("real/two"), {"-v", "--dry-run", "."});
  EXPECT_EQ(dot.out, "Considering 0 total files for duplicates\n");
}

TEST(DeviceCheckE2e, EveryPathIsComparedWithTheFirst) {
  SKIP_UNLESS_ROOT("mounting a tmpfs");
  TempTree tree;
  tree.dir("x");
  // The mount must come before m/y and m/z are made, or they would lie on the tree's own device,
  // hidden beneath it. Being declared after the tree, it is also destroyed before it.
  TmpfsMount mount(tree.path("m"), "1m");
  ASSERT_TRUE(mount.mounted());
  tree.dir("m/y");
  tree.dir("m/z");
  struct Row {
    std::vector<std::string> args;
    std::string err;
    int status;
    const char* why;
  };
  const std::string r = tree.root();
  // Comparison is with the first path of the same set: m/y and m/z share a device, but both differ
  // from x, so each gets a line. In the last row x and m differ too, yet only the unresolved
  // "gone" of the later set is reported.
  const Row rows[] = {
      {{"x", "m/y", "m/z"},
       "Device ids must all be the same; got different for: " + r +
           "/m/y\n"
           "Device ids must all be the same; got different for: " +
           r + "/m/z\n",
       1,
       "two lines, the first path never listed"},
      {{"x", ";", "m/y", "m/z", ";", "m"}, "", 0, "each set on one device"},
      {{"x", "x"}, "", 0, "the same directory twice"},
      {{"x", "m", ";", "gone"},
       "Failed to retrieve absolute path for gone\n",
       1,
       "all resolution comes first"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const RunResult result = run_in(tree.root(), row.args);
    EXPECT_EQ(result.err, row.err);
    EXPECT_EQ(result.status, row.status);
  }
}

TEST(ArgumentFileE2e, LinesBecomeTargets) {
  TempTree tree;
  tree.file("d1/f", "same");
  tree.file("d2/f", "same");
  tree.file("d3/f", "other");
  const std::string r = tree.root();
  // The first set joins d2/f and d1/f, written with their common "d" outside the braces. The
  // second set is d3 alone and has nothing to compare, hence the count of 0.
  const std::string two_sets =
      "Considering 2 total files for duplicates\n"
      "hardlinked " +
      r +
      "/d{2/f,1/f}\n"
      "Considering 0 total files for duplicates\n";
  struct Row {
    std::string contents;
    std::vector<std::string> extra;
    std::string out;
    std::string err;
    int status;
    const char* why;
  };
  // A line loses its newline and at most one carriage return before it, and nothing else:
  // "d1\r\r\n" leaves "d1\r", and "; " keeps its blank and so is no separator. An empty line is a
  // target unless -s "" makes it the separator.
  const Row rows[] = {
      {"d1\nd2\nd3\n",
       {},
       "Considering 2 total files for duplicates\n",
       "",
       0,
       "three lines, one set"},
      {"d1\r\nd2\r\nd3",
       {},
       "Considering 2 total files for duplicates\n",
       "",
       0,
       "CR LF endings and a last line without newline"},
      {"d1\nd2\n;\nd3\n", {}, two_sets, "", 0, "a separator line"},
      {"d1\nd2\n; \n",
       {},
       "",
       "Failed to retrieve absolute path for \"; \"\n",
       1,
       "a semicolon and a blank is a target"},
      {"d1\n\n",
       {},
       "",
       "Failed to retrieve absolute path for \"\"\n",
       1,
       "an empty line is an empty target"},
      {"d1\nd2\n\nd3\n",
       {"-s", ""},
       two_sets,
       "",
       0,
       "the empty separator ends a set at an empty line"},
      {"d1\r\r\n",
       {},
       "",
       "Failed to retrieve absolute path for \"d1\r\"\n",
       1,
       "only one carriage return is removed"},
      {"", {}, "No targets provided\n", "", 0, "an empty file"},
      {"d1\nd2\n\xFF\n",
       {},
       "",
       "Error reading argument file: Error reading line: stream did not "
       "contain valid UTF-8\n",
       1,
       "invalid UTF-8 on the third line"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // Here "-" is an ordinary file name in the working directory, rewritten for each row; nothing
    // is fed to standard input.
    tree.file("-", row.contents);
    std::vector<std::string> args = {"-v", "--dry-run", "--argument-file", "-"};
    args.insert(args.end(), row.extra.begin(), row.extra.end());
    const RunResult result = run_in(tree.root(), args);
    // Only as much output as the row states is compared, so the first two rows can give the count
    // line and leave out the link line that follows it.
    EXPECT_EQ(result.out.substr(0, row.out.size()), row.out);
    EXPECT_EQ(result.err, row.err);
    EXPECT_EQ(result.status, row.status);
  }
}

TEST(ArgumentFileE2e, Errors) {
  TempTree tree;
  tree.dir("a dir");
  tree.file("list", "d1\n", 0600);
  tree.file("secret", "d1\n", 0000);
  tree.symlink(tree.path("list"), "link");
  struct Row {
    std::string file;
    bool unprivileged;
    std::string err;
    const char* why;
  };
  // The unreadable file gets a message of its own, since it does exist and is a regular file; only
  // opening it fails.
  const Row rows[] = {
      {"-", false,
       "Error reading argument file: File does not exist or is not a normal "
       "file (-)\n",
       "no file named -"},
      {"a dir", false,
       "Error reading argument file: File does not exist or is not a normal "
       "file (\"a dir\")\n",
       "a directory"},
      {"secret", true, "Error reading argument file: Could not open secret\n",
       "unreadable"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    RunOptions options;
    options.args = {"--argument-file", row.file};
    options.cwd = tree.root();
    // Root reads a file of mode 0000; any other user is unprivileged as it
    // is.
    options.as_nobody = row.unprivileged && running_as_root();
    const RunResult result = run_fyldra(options);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, row.err);
    EXPECT_EQ(result.status, 1);
  }
  // This tree has no d1, so the failure to resolve that name proves that the list was read through
  // the link.
  const RunResult through_link =
      run_in(tree.root(), {"--argument-file", "link", "-v", "--dry-run"});
  EXPECT_EQ(through_link.err, "Failed to retrieve absolute path for d1\n")
      << "a link to a regular file is read";
}

TEST(PromptE2e, AnswersDecide) {
  TempTree tree;
  tree.file("a/x", "dup");
  tree.file("a/y", "dup");
  // The sets are shown as typed, one to a line, before resolution: "b c" does not exist but is
  // still listed. The question appears even with -q.
  const std::string question =
      "Are you sure you want to link all duplicates in each of these sets of "
      "targets?\n  a \"b c\" \"\"\n  a\n> ";
  struct Row {
    std::optional<std::string> answer;
    std::string after;
    std::string err;
    int status;
    const char* why;
  };
  // A refusal is a normal end with status 0. The accepted answers run into the missing "b c",
  // which shows that the run went on while keeping the tree unlinked for the checks below.
  const Row rows[] = {
      {"n\n", "", "", 0, "no"},
      {" y\n", "", "", 0, "a blank first"},
      {"", "", "", 0, "end of input"},
      {std::nullopt, "", "", 0, "no input at all"},
      {"\xFFy\n", "", "Problem reading input\n", 1, "not UTF-8"},
      {"Yes\n", "", "Failed to retrieve absolute path for \"b c\"\n", 1,
       "a yes, then resolution"},
      {"y", "", "Failed to retrieve absolute path for \"b c\"\n", 1,
       "a y without newline"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const RunResult result =
        run_in(tree.root(), {"-i", "-q", "a", "b c", "", ";", "a"}, row.answer);
    EXPECT_EQ(result.out, question + row.after);
    EXPECT_EQ(result.err, row.err);
    EXPECT_EQ(result.status, row.status);
  }
  // Whoever could not be shown the question has not agreed: whatever the
  // answer, the run ends before reading it, and nothing is changed.
  for (const char* answer : {"y\n", "n\n", "\xFF\n"}) {
    SCOPED_TRACE(std::string("standard output closed, answer ") + answer);
    RunOptions options;
    options.args = {"-i", "a"};
    options.cwd = tree.root();
    options.stdin_data = answer;
    options.stdout_closed = true;
    const RunResult result = run_fyldra(options);
    EXPECT_EQ(result.err, "error: broken pipe\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(inode_of(tree.path("a/x")), inode_of(tree.path("a/y")));
  }
  // The only run here that may link, so it has to come last: the loop above needs a/x and a/y to
  // be separate files. Afterwards both names share one inode.
  const RunResult accepted = run_in(tree.root(), {"-i", "a"}, "y\n");
  EXPECT_EQ(accepted.status, 0);
  EXPECT_EQ(inode_of(tree.path("a/x")), inode_of(tree.path("a/y")));
}

}  // namespace
}  // namespace fyldra::test
