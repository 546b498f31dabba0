// The rounds of a real run over a group's families, after the families
// were found: what they trust and what they check again.
#include "search/engine/rounds.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "search/engine/group_from_tree.hpp"
#include "sys/fd.hpp"
#include "sys/out_stream.hpp"
#include "temp_tree.hpp"

namespace fyldra::search::engine {
namespace {

// Writes `contents` over the start of the file at `path` in place and
// gives it back its modification time: the same inode, size, time, owner
// and mode, as another file given the number of one closed would have.
void rewrite_keeping_identity(const std::string& path,
                              const std::string& contents) {
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  const sys::Fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(fd);
  ASSERT_EQ(::pwrite(fd.get(), contents.data(), contents.size(), 0),
            static_cast<ssize_t>(contents.size()));
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::futimens(fd.get(), times), 0);
}

// Two identical files are sorted into one family with none of their files
// held, as when the descriptors ran short, or with the first held only;
// then, before the rounds, the second is rewritten without its identity
// changing. Its contents are compared again before it is joined, as a
// file not held may be another that took its number: it stays as it is.
TEST(EngineRounds, AFileNotHeldIsComparedAgainBeforeItIsJoined) {
  for (const bool first_held : {false, true}) {
    for (const bool rewritten : {false, true}) {
      SCOPED_TRACE(std::string(first_held ? "the first held" : "none held") +
                   (rewritten ? ", rewritten" : ", as compared"));
      test::TempTree tree;
      tree.file("a", "the same contents\n");
      tree.file("b", "the same contents\n");
      const RunSettings settings;
      GroupFromTree from(tree.root(), settings);
      ASSERT_EQ(from.families.size(), 1u);
      // The second file of the pair: a survives, as the one found last.
      ASSERT_EQ(from.group.paths[0], tree.path("b"));
      if (first_held) {
        sys::Fd first(::open(tree.path("a").c_str(), O_RDONLY | O_CLOEXEC));
        struct stat status {};
        ASSERT_EQ(::fstat(first.get(), &status), 0);
        std::vector<std::pair<InodeKey, sys::Fd>> held;
        held.emplace_back(inode_key(status), std::move(first));
        from.group.pinned = PinnedFiles(std::move(held));
      }
      if (rewritten) {
        rewrite_keeping_identity(tree.path("b"), "other");
      }
      const sys::Fd report_fd(::open(tree.path("report").c_str(),
                                     O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
      sys::OutStream report(report_fd.get());
      GroupOutput out(report);
      play_rounds(from.group, from.families, settings, from.dirs, from.plan,
                  out);
      ASSERT_TRUE(report.flush());
      if (rewritten) {
        EXPECT_EQ(test::read_file(tree.path("b")), "otherame contents\n");
        EXPECT_NE(test::inode_of(tree.path("b")),
                  test::inode_of(tree.path("a")));
        EXPECT_EQ(test::read_file(tree.path("report")), "");
      } else {
        EXPECT_EQ(test::inode_of(tree.path("b")),
                  test::inode_of(tree.path("a")));
        EXPECT_EQ(test::read_file(tree.path("report")),
                  "hardlinked " + tree.root() + "/{a,b}\n");
      }
    }
  }
}

}  // namespace
}  // namespace fyldra::search::engine
