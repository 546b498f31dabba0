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
#include <vector>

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

// Another run exchanged the first name away and removed what it held: the
// link finds no file, and no copy stands in for one that is not there.
TEST(Replace, AFirstNameGoneIsNeverCopied) {
  Pair pair;
  const ino_t second = test::inode_of(pair.tree.path("b"));
  ASSERT_EQ(::unlink(pair.tree.path("a").c_str()), 0);
  EXPECT_EQ(pair.replace(), LinkOutcome::first_changed);
  EXPECT_EQ(test::inode_of(pair.tree.path("b")), second);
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
    sys::fail_next_exchange(0);  // not asked for where the last look stopped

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
// held it: before the last look, which then sees so; or at the exchange,
// which does nothing; or where names cannot be exchanged, at the rename,
// which does nothing. The temporary name goes.
TEST(Replace, NamesJoinedMeanwhileAreOneFile) {
  enum class When { before_the_last_look, at_the_exchange, at_the_rename };
  for (const When when : {When::before_the_last_look, When::at_the_exchange,
                          When::at_the_rename}) {
    SCOPED_TRACE(static_cast<int>(when));
    Pair pair;
    const auto join = [&] {
      ASSERT_EQ(
          ::link(pair.tree.path("a").c_str(), pair.tree.path("l").c_str()), 0);
      ASSERT_EQ(
          std::rename(pair.tree.path("l").c_str(), pair.tree.path("b").c_str()),
          0);
    };
    if (when == When::before_the_last_look) {
      join();
    } else {
      sys::around_exchanges([&](int n, bool done) {
        if (n == 0 && !done) {
          join();
        }
      });
    }
    if (when == When::at_the_rename) {
      sys::fail_next_exchange(EINVAL);
    }
    EXPECT_EQ(pair.replace(), LinkOutcome::one_file);
    sys::around_exchanges(nullptr);
    EXPECT_EQ(test::inode_of(pair.tree.path("b")),
              test::inode_of(pair.tree.path("a")));
    EXPECT_TRUE(test::stray_temp_names(pair.tree.root()).empty());
  }
}

// A writer that begins to open either file at the moment of the exchange,
// after the leases were last looked at: the second name gets back what it
// held, and the temporary name goes.
TEST(Replace, AWriterOpeningEitherFileAtTheExchangeStopsIt) {
  for (const bool first : {true, false}) {
    SCOPED_TRACE(first ? "the first file" : "the second file");
    Pair pair;
    const ino_t second = test::inode_of(pair.tree.path("b"));
    const std::string path = pair.tree.path(first ? "a" : "b");
    sys::around_exchanges([&](int n, bool done) {
      if (n == 0 && !done) {
        EXPECT_LT(::open(path.c_str(), O_WRONLY | O_NONBLOCK), 0);
      }
    });
    EXPECT_EQ(pair.replace(),
              first ? LinkOutcome::first_changed : LinkOutcome::second_changed);
    sys::around_exchanges(nullptr);
    EXPECT_EQ(test::inode_of(pair.tree.path("b")), second);
    EXPECT_TRUE(test::stray_temp_names(pair.tree.root()).empty());
  }
}

// Other runs exchange the same second name at the same moments, each with
// a survivor of its own, or another process renames a new file over it.
// Where the temporary name ends up holding a file that has another name
// (another run's survivor), it is removed; a file of one name may be the
// only copy of what another process put there, and stays under it.
TEST(Replace, WhatOtherExchangesLeaveInTheTemporaryName) {
  enum class Put { nothing, survivor_w, survivor_v, new_file };
  const struct {
    Put before_exchange;
    Put after_exchange;
    Put before_exchange_back;
    const char* second_names;  // the file the second name names after
    std::vector<std::string> left;
    const char* why;
  } rows[] = {
      {Put::survivor_w,
       Put::nothing,
       Put::survivor_v,
       "w",
       {},
       "another run's survivor comes back at the exchange back"},
      {Put::survivor_w,
       Put::nothing,
       Put::new_file,
       "w",
       {"the writer's\n"},
       "a new file renamed over the name before the exchange back"},
      {Put::survivor_w,
       Put::survivor_v,
       Put::nothing,
       "v",
       {},
       "another run's survivor renamed over the name after the exchange"},
      {Put::new_file,
       Put::survivor_v,
       Put::nothing,
       "v",
       {"the writer's\n"},
       "a new file displaced, then another run's survivor put there"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    Pair pair;
    pair.tree.file("w", "same\n");
    pair.tree.file("v", "same\n");
    const auto put = [&](Put what) {
      const std::string b = pair.tree.path("b");
      const std::string moved = pair.tree.path("moved");
      if (what == Put::survivor_w || what == Put::survivor_v) {
        const std::string survivor =
            pair.tree.path(what == Put::survivor_w ? "w" : "v");
        ASSERT_EQ(::link(survivor.c_str(), moved.c_str()), 0);
      } else if (what == Put::new_file) {
        pair.tree.file("moved", "the writer's\n");
      } else {
        return;
      }
      ASSERT_EQ(std::rename(moved.c_str(), b.c_str()), 0);
    };
    sys::around_exchanges([&](int n, bool done) {
      if (n == 0) {
        put(done ? row.after_exchange : row.before_exchange);
      } else if (n == 1 && !done) {
        put(row.before_exchange_back);
      }
    });
    EXPECT_EQ(pair.replace(), LinkOutcome::second_changed);
    sys::around_exchanges(nullptr);
    EXPECT_EQ(test::inode_of(pair.tree.path("b")),
              test::inode_of(pair.tree.path(row.second_names)));
    std::vector<std::string> left;
    for (const std::string& path : test::stray_temp_names(pair.tree.root())) {
      left.push_back(test::read_file(path));
    }
    EXPECT_EQ(left, row.left);
    EXPECT_EQ(test::read_file(pair.tree.path("a")), "same\n");
  }
}

}  // namespace
}  // namespace fyldra::search
