// Directories kept open by node: the least recently used closed first, and
// all but the newest closed when the process runs out of descriptors.
#include "search/engine/dir_cache.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include "temp_tree.hpp"

namespace fyldra::search::engine {
namespace {

using walk::NodeId;
using walk::PathStore;

// Directories a, b and c below a scratch root, by node.
struct Dirs {
  test::TempTree tree;
  PathStore paths;
  NodeId root = paths.add(PathStore::k_no_parent, tree.root());
  NodeId a = paths.add(root, "a");
  NodeId b = paths.add(root, "b");
  NodeId c = paths.add(root, "c");

  Dirs() {
    for (const char* name : {"a", "b", "c"}) {
      tree.dir(name);
    }
  }
};

TEST(DirCache, ClosesTheLeastRecentlyUsedWhenFull) {
  Dirs dirs;
  DirCache cache(dirs.paths, 2);
  ASSERT_GE(cache.get(dirs.a), 0);
  ASSERT_GE(cache.get(dirs.b), 0);
  ASSERT_GE(cache.get(dirs.a), 0);  // a is now the newer
  ASSERT_GE(cache.get(dirs.c), 0);
  EXPECT_GE(cache.cached(dirs.a), 0);
  EXPECT_EQ(cache.cached(dirs.b), -1);
  EXPECT_GE(cache.cached(dirs.c), 0);
}

// The soft limit on descriptors held at the lowest one free, so that the
// next open fails for want of one; put back when the test ends.
struct NoDescriptorFree {
  rlimit before{};

  NoDescriptorFree() {
    EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    const int lowest_free = ::dup(0);
    EXPECT_GE(lowest_free, 0);
    ::close(lowest_free);
    rlimit now = before;
    now.rlim_cur = static_cast<rlim_t>(lowest_free);
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &now), 0);
  }
  NoDescriptorFree(const NoDescriptorFree&) = delete;
  NoDescriptorFree& operator=(const NoDescriptorFree&) = delete;
  ~NoDescriptorFree() { EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0); }
};

TEST(DirCache, OutOfDescriptorsKeepsOnlyTheNewest) {
  Dirs dirs;
  DirCache cache(dirs.paths, 8);
  ASSERT_GE(cache.get(dirs.root), 0);
  ASSERT_GE(cache.get(dirs.a), 0);
  ASSERT_GE(cache.get(dirs.b), 0);
  {
    const NoDescriptorFree none;
    EXPECT_GE(cache.get(dirs.c), 0);
  }
  EXPECT_EQ(cache.cached(dirs.root), -1);
  EXPECT_EQ(cache.cached(dirs.a), -1);
  EXPECT_GE(cache.cached(dirs.b), 0);
  EXPECT_GE(cache.cached(dirs.c), 0);
}

}  // namespace
}  // namespace fyldra::search::engine
