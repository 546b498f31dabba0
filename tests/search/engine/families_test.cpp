// How many occurrences of a family name each inode, as the rounds change
// them.
#include "search/engine/families.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace fyldra::search::engine {
namespace {

// A family stays worth a round while two inodes are named; an inode that
// loses its last name counts no more, and one named again (or a copy's new
// inode) counts once more.
TEST(InodeTally, CountsTheInodesStillNamed) {
  std::vector<std::uint64_t> inos = {9, 4, 9, 7};
  Family family;
  family.per_inode = InodeTally(inos);
  EXPECT_EQ(family.per_inode.distinct(), 3U);

  family.move(4, 9, 1);  // 4's one name linked to 9
  EXPECT_EQ(family.per_inode.distinct(), 2U);
  family.move(9, 7, 1);  // one of 9's three names, 9 still named
  EXPECT_EQ(family.per_inode.distinct(), 2U);
  family.move(9, 7, 2);
  EXPECT_EQ(family.per_inode.distinct(), 1U);

  family.move(7, 4, 1);  // named again
  EXPECT_EQ(family.per_inode.distinct(), 2U);
  family.move(7, 1, 1);   // a copy, below every inode so far
  family.move(7, 12, 1);  // and one above
  EXPECT_EQ(family.per_inode.distinct(), 4U);
  family.remove(7, 5);  // more than it has: none left, counted once
  family.remove(7, 1);
  family.remove(8, 1);  // never named
  EXPECT_EQ(family.per_inode.distinct(), 3U);
  family.remove(1, 1);
  family.remove(12, 1);
  EXPECT_EQ(family.per_inode.distinct(), 1U);
}

// An inode not named takes nothing from the one it would stand before, and
// no occurrence added names no inode.
TEST(InodeTally, AnInodeNotNamedChangesNoOther) {
  std::vector<std::uint64_t> inos = {5, 7};
  InodeTally tally(inos);
  tally.remove(6, 1);
  EXPECT_EQ(tally.distinct(), 2U);
  tally.add(9, 0);
  EXPECT_EQ(tally.distinct(), 2U);
  tally.remove(7, 1);
  EXPECT_EQ(tally.distinct(), 1U);
}

}  // namespace
}  // namespace fyldra::search::engine
