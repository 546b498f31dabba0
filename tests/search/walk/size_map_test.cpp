// Size groups keep discovery order inside and between them, whatever the
// sizes' bits and however the walk found the files.
#include "search/walk/size_map.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <random>

#include "search/walk/size_index.hpp"

namespace fyldra::search::walk {
namespace {

// Checks the size map of `files` files, one in `own_every` of a size of
// its own and the others of sizes on both sides of each digit a sort by
// bits might use, and far beyond 32 bits (sparse files have such sizes).
void check_discovery_order(std::size_t files, std::size_t own_every) {
  const std::uint64_t sizes[] = {0,
                                 1,
                                 255,
                                 256,
                                 2047,
                                 2048,
                                 4096,
                                 (1ULL << 22) - 1,
                                 1ULL << 22,
                                 (1ULL << 32) + 1,
                                 1ULL << 32,
                                 1ULL << 33,
                                 (1ULL << 33) + 2048,
                                 (1ULL << 44) + 1,
                                 1ULL << 62,
                                 UINT64_MAX};
  std::mt19937_64 random(7);
  CollectedFiles collected;
  std::vector<std::uint64_t> size_at;  // by discovery place
  for (std::size_t i = 0; i < files; ++i) {
    // Some sizes are had by one file only: they form no group.
    const std::uint64_t size =
        i % own_every == 0 ? 1000 + i : sizes[random() % std::size(sizes)];
    collected.files.push_back(FileRecord{size, static_cast<NodeId>(i)});
  }
  // The walk records files in any order; `discovered` gives each its place.
  collected.discovered.resize(files);
  std::iota(collected.discovered.begin(), collected.discovered.end(), 0U);
  std::shuffle(collected.discovered.begin(), collected.discovered.end(),
               random);
  std::vector<NodeId> node_at(files);
  size_at.resize(files);
  for (std::size_t i = 0; i < files; ++i) {
    node_at[collected.discovered[i]] = static_cast<NodeId>(i);
    size_at[collected.discovered[i]] = collected.files[i].size();
  }

  // Expected: by the first member's place, each group's members by place.
  std::map<std::uint64_t, std::vector<NodeId>> by_size;
  std::vector<std::uint64_t> first_seen;
  for (std::size_t place = 0; place < files; ++place) {
    std::vector<NodeId>& members = by_size[size_at[place]];
    if (members.empty()) {
      first_seen.push_back(size_at[place]);
    }
    members.push_back(node_at[place]);
  }
  SizeMap expected;
  for (const std::uint64_t size : first_seen) {
    if (by_size[size].size() >= 2) {
      expected.push_back(SizeGroup{size, by_size[size]});
    }
  }

  const SizeMap groups = size_map(collected);
  ASSERT_EQ(groups.size(), expected.size());
  for (std::size_t g = 0; g < groups.size(); ++g) {
    EXPECT_EQ(groups[g].size, expected[g].size);
    EXPECT_EQ(groups[g].members, expected[g].members) << groups[g].size;
  }
  EXPECT_EQ(collected.files.size(), 0U);
}

TEST(SizeMap, GroupsFollowDiscoveryOrderForSizesOfEveryWidth) {
  // Few sizes are numbered; where most files have sizes of their own, the
  // files are sorted instead.
  check_discovery_order(3000, 97);
  check_discovery_order(20000, 1);
  check_discovery_order(20000, 2);
}

TEST(SizeIndex, NumbersSizesInTheOrderFirstMetUpToItsMost) {
  SizeIndex index(300);
  std::vector<std::uint64_t> sizes;
  for (std::uint64_t k = 0; k < 300; ++k) {
    // Steps of a page, and 0, as sizes are.
    sizes.push_back(k % 2 == 0 ? k * 4096 : UINT64_MAX - k);
  }
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t k = 0; k < sizes.size(); ++k) {
      EXPECT_EQ(index.number(sizes[k]), k);
    }
  }
  for (std::size_t k = 0; k < sizes.size(); ++k) {
    EXPECT_EQ(index.find(sizes[k]), k);
  }
  // Full: a new size has no number, and the known ones keep theirs.
  EXPECT_EQ(index.number(1), std::nullopt);
  EXPECT_EQ(index.number(sizes[7]), 7U);
  EXPECT_EQ(index.count(), 300U);
}

}  // namespace
}  // namespace fyldra::search::walk
