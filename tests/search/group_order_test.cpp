// The order of a large size group: by the text of each member's last
// component, a name that is not UTF-8 by its text (each ill-formed part
// one U+FFFD), ties in discovery order.
#include "search/group_order.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace fyldra::search {
namespace {

TEST(GroupOrder, ALargeGroupIsSortedByTheTextOfItsNames) {
  using namespace std::string_view_literals;
  const std::vector<std::string_view> names = {
      "z", "y\xff", "x", "y", "w", "v", "y\xfe", "u", "t", "y\xef\xbf\xbd"sv,
  };
  for (const std::size_t threads : {std::size_t{1}, std::size_t{4}}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    // The three names of text "y" and U+FFFD tie, and keep their order.
    EXPECT_EQ(comparison_order(names, threads),
              (std::vector<std::size_t>{8, 7, 5, 4, 2, 3, 1, 6, 9, 0}));
  }
}

}  // namespace
}  // namespace fyldra::search
