// The order in which the pair loop takes a size group's members.
#include "search/group_order.hpp"

#include <algorithm>
#include <deque>
#include <utility>

#include "present/quote.hpp"
#include "search/parallel_sort.hpp"

namespace fyldra::search {

namespace {

// Groups of more members than this are put in name order: the pair loop's
// rule, which decides which file of a family survives, not a trade of
// speed, so it stays here rather than in the tuning table.
constexpr std::size_t k_sort_threshold = 8;

}  // namespace

std::vector<std::size_t> comparison_order(
    const std::vector<std::string_view>& names, std::size_t threads) {
  std::vector<std::size_t> order(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    order[i] = i;
  }
  if (names.size() <= k_sort_threshold) {
    return order;
  }
  // Sorted beside its position, each key is read where it stands; a name
  // that is well-formed UTF-8, as nearly all are, is its own key.
  struct Key {
    std::string_view text;
    std::size_t member;
  };
  std::deque<std::string> repaired;  // its strings stay where they are
  std::vector<Key> keys;
  keys.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    present::Text text = present::path_text(names[i]);
    if (text.is_owned()) {
      keys.push_back(Key{repaired.emplace_back(text.str()), i});
    } else {
      keys.push_back(Key{names[i], i});
    }
  }
  parallel_stable_sort(
      keys, [](const Key& a, const Key& b) { return a.text < b.text; },
      threads);
  for (std::size_t k = 0; k < keys.size(); ++k) {
    order[k] = keys[k].member;
  }
  return order;
}

void order_group(std::vector<std::string>& paths) {
  std::vector<std::string_view> names;
  names.reserve(paths.size());
  for (const std::string& path : paths) {
    const std::size_t slash = path.rfind('/');
    names.push_back(slash == std::string::npos
                        ? std::string_view(path)
                        : std::string_view(path).substr(slash + 1));
  }
  const std::vector<std::size_t> order = comparison_order(names);
  std::vector<std::string> ordered;
  ordered.reserve(paths.size());
  for (const std::size_t i : order) {
    ordered.push_back(std::move(paths[i]));
  }
  paths = std::move(ordered);
}

}  // namespace fyldra::search
