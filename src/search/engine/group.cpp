// One size group as the grouped engine holds it: its members in the pair
// loop's order, its distinct names and where each occurrence is reached.
#include "search/engine/group.hpp"

#include <unordered_map>

namespace fyldra::search::engine {

std::vector<std::vector<std::size_t>> by_directory(
    std::size_t count, const std::function<walk::NodeId(std::size_t)>& dir_of) {
  std::vector<std::vector<std::size_t>> by_dir;
  std::unordered_map<walk::NodeId, std::size_t> place_of;
  for (std::size_t i = 0; i < count; ++i) {
    auto [it, added] = place_of.emplace(dir_of(i), by_dir.size());
    if (added) {
      by_dir.emplace_back();
    }
    by_dir[it->second].push_back(i);
  }
  return by_dir;
}

}  // namespace fyldra::search::engine
