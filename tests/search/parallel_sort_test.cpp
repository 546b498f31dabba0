// Sorting on several threads must give std::stable_sort's order exactly,
// ties in their first order included.
#include "search/parallel_sort.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

namespace fyldra::search {
namespace {

TEST(ParallelSort, IsStableSortOnEveryCount) {
  std::mt19937 random(7);
  for (const std::size_t count :
       {std::size_t{0}, std::size_t{5}, 2 * k_sorted_a_task - 1,
        2 * k_sorted_a_task, 7 * k_sorted_a_task + 3, 40 * k_sorted_a_task}) {
    for (const std::size_t threads : {1, 2, 3, 15}) {
      SCOPED_TRACE(std::to_string(count) + " items on " +
                   std::to_string(threads) + " threads");
      // Few keys, so that most items tie; the second field tells them apart.
      std::vector<std::pair<int, std::size_t>> items(count);
      for (std::size_t i = 0; i < count; ++i) {
        items[i] = {static_cast<int>(random() % 50), i};
      }
      const auto less = [](const auto& a, const auto& b) {
        return a.first < b.first;
      };
      std::vector<std::pair<int, std::size_t>> expected = items;
      std::stable_sort(expected.begin(), expected.end(), less);
      parallel_stable_sort(items, less, threads);
      EXPECT_TRUE(items == expected);
    }
  }
}

}  // namespace
}  // namespace fyldra::search
