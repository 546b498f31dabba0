// The replacement of one name under the races it must survive: a new file
// renamed over the second name, a writer opening either file, another run
// joining the two first.
#include "search/replace.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "sys/exchange.hpp"
#include "temp_tree.hpp"

namespace fyldra::search {
namespace {

using test::TempTree;

// Two identical files a (first) and b (second) in one directory, held as
// a replacement holds them after they were compared.
struct Pair {
  TempTree tree;
  sys::Fd dir;
  NamedFile first;
  NamedFile second;
  HeldFile first_held;
  HeldFile second_held;

  Pair() {
    tree.file("a", "same\n");
    tree.file("b", "same\n");
    dir = sys::Fd(::open(tree.root().c_str(), O_PATH | O_DIRECTORY));
    first = NamedFile{dir.get(), "a", identity("a"), tree.root()};
    second = NamedFile{dir.get(), "b", identity("b"), tree.root()};
    EXPECT_TRUE(open_held(first, first_held) && take_lease(first_held));
    EXPECT_TRUE(open_held(second, second_held) && take_lease(second_held));
  }

  Identity identity(const std::string& name) const {
    struct stat status {};
    EXPECT_EQ(::stat(tree.path(name).c_str(), &status), 0);
    return identity_of(status);
  }

  LinkOutcome replace() {
    Identity now;
    return replace_with_link(first, first_held, second, second_held, now);
  }
};

TEST(Replace, LinksWhenNothingRaces) {
  Pair pair;
  EXPECT_EQ(pair.replace(), LinkOutcome::linked);
  EXPECT_EQ(test::inode_of(pair.tree.path("b")),
            test::inode_of(pair.tree.path("a")));
  EXPECT_TRUE(test::stray_temp_names(pair.tree.root()).empty());
}

TEST(Replace, ANewFileRenamedOverTheSecondNameKeepsIt) {
  Pair pair;
  pair.tree.file("new", "the writer's\n");
  ASSERT_EQ(
      std::rename(pair.tree.path("new").c_str(), pair.tree.path("b").c_str()),
      0);
  EXPECT_EQ(pair.replace(), LinkOutcome::second_changed);
  EXPECT_EQ(test::read_file(pair.tree.path("b")), "the writer's\n");
  EXPECT_NE(test::inode_of(pair.tree.path("b")),
            test::inode_of(pair.tree.path("a")));
  EXPECT_TRUE(test::stray_temp_names(pair.tree.root()).empty());
}

// The link is made by the first file's name: a new file renamed over that
// name after the first was held is never linked in its place, and both
// names keep what they hold.
TEST(Replace, AFirstNameSwappedBeforeTheLinkIsNeverLinked) {
  Pair pair;
  pair.tree.file("new", "the writer's\n");
  ASSERT_EQ(
      std::rename(pair.tree.path("new").c_str(), pair.tree.path("a").c_str()),
      0);
  EXPECT_EQ(pair.replace(), LinkOutcome::first_changed);
  EXPECT_EQ(test::read_file(pair.tree.path("a")), "the writer's\n");
  EXPECT_EQ(test::read_file(pair.tree.path("b")), "same\n");
  EXPECT_TRUE(test::stray_temp_names(pair.tree.root()).empty());
}

// Where names cannot be exchanged the temporary name is renamed over the
// second, after a last look at it: a new file renamed over the second
// name before that look keeps its name.
TEST(Replace, WithoutAnExchangeTheLastLookStopsAChangedName) {
  for (const bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "changed" : "as compared");
    Pair pair;
    if (changed) {
      pair.tree.file("new", "the writer's\n");
      ASSERT_EQ(std::rename(pair.tree.path("new").c_str(),
                            pair.tree.path("b").c_str()),
                0);
    }
    sys::fail_next_exchange(EINVAL);
    EXPECT_EQ(pair.replace(),
              changed ? LinkOutcome::second_changed : LinkOutcome::linked);
    EXPECT_EQ(test::read_file(pair.tree.path("b")),
              changed ? "the writer's\n" : "same\n");
    EXPECT_EQ(test::inode_of(pair.tree.path("b")) ==
                  test::inode_of(pair.tree.path("a")),
              !changed);
    EXPECT_TRUE(test::stray_temp_names(pair.tree.root()).empty());
  }
}

// A writer's open breaks the lease; opened without blocking, it fails at
// once and leaves the break pending, as a blocking open would while it
// waits.
TEST(Replace, AWriterOpeningEitherFileStopsTheReplacement) {
  for (const bool first : {true, false}) {
    SCOPED_TRACE(first ? "the first file" : "the second file");
    Pair pair;
    const std::string path = pair.tree.path(first ? "a" : "b");
    errno = 0;
    EXPECT_LT(::open(path.c_str(), O_WRONLY | O_NONBLOCK), 0);
    EXPECT_EQ(errno, EWOULDBLOCK);
    EXPECT_EQ(pair.replace(),
              first ? LinkOutcome::first_changed : LinkOutcome::second_changed);
    EXPECT_NE(test::inode_of(pair.tree.path("b")),
              test::inode_of(pair.tree.path("a")));
    EXPECT_TRUE(test::stray_temp_names(pair.tree.root()).empty());
  }
}

TEST(Replace, AFileOpenForWritingCannotBeHeld) {
  TempTree tree;
  tree.file("a", "same\n");
  const sys::Fd writer(::open(tree.path("a").c_str(), O_WRONLY | O_APPEND));
  ASSERT_TRUE(writer);
  const sys::Fd dir(::open(tree.root().c_str(), O_PATH | O_DIRECTORY));
  struct stat status {};
  ASSERT_EQ(::stat(tree.path("a").c_str(), &status), 0);
  HeldFile held;
  ASSERT_TRUE(open_held(
      NamedFile{dir.get(), "a", identity_of(status), tree.root()}, held));
  EXPECT_FALSE(take_lease(held));
}

// A name that another file was renamed over since its file was compared
// no longer names that file: it cannot be held as it.
TEST(Replace, ANameGivenToAnotherFileCannotBeHeld) {
  TempTree tree;
  tree.file("a", "same\n");
  const sys::Fd dir(::open(tree.root().c_str(), O_PATH | O_DIRECTORY));
  struct stat status {};
  ASSERT_EQ(::stat(tree.path("a").c_str(), &status), 0);
  const NamedFile compared{dir.get(), "a", identity_of(status), tree.root()};
  tree.file("new", "same\n");
  ASSERT_EQ(std::rename(tree.path("new").c_str(), tree.path("a").c_str()), 0);
  HeldFile held;
  EXPECT_FALSE(open_held(compared, held));
  EXPECT_FALSE(held.fd);
}

// Another run made the second name a link to the first after this one
// held it: the exchange does nothing, and the temporary name goes.
TEST(Replace, NamesJoinedMeanwhileAreOneFile) {
  Pair pair;
  ASSERT_EQ(::link(pair.tree.path("a").c_str(), pair.tree.path("l").c_str()),
            0);
  ASSERT_EQ(
      std::rename(pair.tree.path("l").c_str(), pair.tree.path("b").c_str()), 0);
  EXPECT_EQ(pair.replace(), LinkOutcome::one_file);
  EXPECT_EQ(test::inode_of(pair.tree.path("b")),
            test::inode_of(pair.tree.path("a")));
  EXPECT_TRUE(test::stray_temp_names(pair.tree.root()).empty());
}

}  // namespace
}  // namespace fyldra::search
