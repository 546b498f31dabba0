// The order in which the pair loop takes a size group's members.
#include "search/group_order.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "present/quote.hpp"

namespace fyldra::search {

namespace {

constexpr std::size_t k_sort_threshold = 8;

std::string name_key(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string::npos
                                    ? std::string_view(path)
                                    : std::string_view(path).substr(slash + 1);
  return present::path_text(last).str();
}

}  // namespace

void order_group(std::vector<std::string>& paths) {
  if (paths.size() <= k_sort_threshold) {
    return;
  }
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    keys.emplace_back(name_key(paths[i]), i);
  }
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
    return a.first < b.first;
  });
  std::vector<std::string> ordered;
  ordered.reserve(paths.size());
  for (const auto& key : keys) {
    ordered.push_back(std::move(paths[key.second]));
  }
  paths = std::move(ordered);
}

}  // namespace fyldra::search
