// Size groups keep discovery order inside and between them, whatever the
// sizes' bits and however the walk found the files.
#include "search/walk/size_map.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <random>

namespace fyldra::search::walk {
namespace {

TEST(SizeMap, GroupsFollowDiscoveryOrderForSizesOfEveryWidth) {
  // Sizes on both sides of each digit a sort by bits might use, and far
  // beyond 32 bits (sparse files have such sizes).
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
  constexpr std::size_t k_files = 3000;
  for (std::size_t i = 0; i < k_files; ++i) {
    // Some sizes are had by one file only: they form no group.
    const std::uint64_t size =
        i % 97 == 0 ? 1000 + i : sizes[random() % std::size(sizes)];
    collected.files.push_back(FileRecord{size, static_cast<NodeId>(i)});
  }
  // The walk records files in any order; `discovered` gives each its place.
  collected.discovered.resize(k_files);
  std::iota(collected.discovered.begin(), collected.discovered.end(), 0U);
  std::shuffle(collected.discovered.begin(), collected.discovered.end(),
               random);
  std::vector<NodeId> node_at(k_files);
  size_at.resize(k_files);
  for (std::size_t i = 0; i < k_files; ++i) {
    node_at[collected.discovered[i]] = static_cast<NodeId>(i);
    size_at[collected.discovered[i]] = collected.files[i].size();
  }

  // Expected: by the first member's place, each group's members by place.
  std::map<std::uint64_t, std::vector<NodeId>> by_size;
  std::vector<std::uint64_t> first_seen;
  for (std::size_t place = 0; place < k_files; ++place) {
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

}  // namespace
}  // namespace fyldra::search::walk
