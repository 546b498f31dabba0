// The order in which the pair loop takes a size group's members.
#include "search/group_order.hpp"

#include <algorithm>
#include <utility>

#include "present/quote.hpp"

namespace fyldra::search {

namespace {

constexpr std::size_t k_sort_threshold = 8;

}  // namespace

std::vector<std::size_t> comparison_order(
    const std::vector<std::string_view>& names) {
  std::vector<std::size_t> order(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    order[i] = i;
  }
  if (names.size() <= k_sort_threshold) {
    return order;
  }
  std::vector<std::string> keys;
  keys.reserve(names.size());
  for (const std::string_view name : names) {
    keys.push_back(present::path_text(name).str());
  }
  std::stable_sort(
      order.begin(), order.end(),
      [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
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
