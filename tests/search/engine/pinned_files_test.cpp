// The files a size group holds open until its names are replaced.
#include "search/engine/pinned_files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "temp_tree.hpp"

namespace fyldra::search::engine {
namespace {

// A file let go is closed and held no more, so that a name found later to
// name its number is compared again; the others stay held.
TEST(PinnedFiles, AFileLetGoIsClosedAndHeldNoMore) {
  test::TempTree tree;
  std::vector<Identity> identities;
  std::vector<std::pair<InodeKey, sys::Fd>> open;
  for (const char* name : {"a", "b", "c"}) {
    tree.file(name, name);
    sys::Fd file(::open(tree.path(name).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(file);
    struct stat status {};
    ASSERT_EQ(::fstat(file.get(), &status), 0);
    identities.push_back(identity_of(status));
    open.emplace_back(inode_key(identities.back()), std::move(file));
  }
  const int before = sys::owned_descriptors().now();
  PinnedFiles pinned(std::move(open));
  pinned.let_go(identities[1]);
  pinned.let_go(identities[1]);
  EXPECT_EQ(sys::owned_descriptors().now(), before - 1);
  EXPECT_TRUE(pinned.holds(identities[0]));
  EXPECT_FALSE(pinned.holds(identities[1]));
  EXPECT_TRUE(pinned.holds(identities[2]));
  Identity other = identities[0];
  other.ino ^= 1U << 30;
  EXPECT_FALSE(pinned.holds(other));
  pinned.close(2);
  EXPECT_EQ(sys::owned_descriptors().now(), before - 3);
  EXPECT_FALSE(pinned.holds(identities[0]));
}

}  // namespace
}  // namespace fyldra::search::engine
