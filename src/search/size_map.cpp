// The files of one set by size: its size groups.
#include "search/size_map.hpp"

#include <algorithm>

namespace fyldra::search {

// Cuts the collected files into groups of equal size by sorting indices and scanning for runs, so
// the records themselves stay put. Files and discovery ranks are taken out of `collected`, while
// its paths remain for looking up the members' nodes. A second sort puts the groups in discovery
// order.
SizeMap size_map(CollectedFiles& collected) {
  const Chunked<FileRecord> files = std::move(collected.files);
  const std::vector<std::uint32_t> discovered = std::move(collected.discovered);
  collected.files = {};
  collected.discovered = {};
  // The files sorted by size, then discovery: each group keeps discovery
  // order, and its first member's place orders the groups.
  std::vector<std::uint32_t> order(files.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    order[i] = static_cast<std::uint32_t>(i);
  }
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return files[a].size() != files[b].size()
               ? files[a].size() < files[b].size()
               : discovered[a] < discovered[b];
  });
  SizeMap groups;
  std::vector<std::uint32_t> first_found;
  for (std::size_t begin = 0; begin < order.size();) {
    const std::uint64_t size = files[order[begin]].size();
    std::size_t end = begin + 1;
    while (end < order.size() && files[order[end]].size() == size) {
      ++end;
    }
    // A size held by one file yields no group, so `groups` and `first_found` grow together and
    // share indices.
    if (end - begin >= 2) {
      SizeGroup& group = groups.emplace_back();
      group.size = size;
      group.members.reserve(end - begin);
      for (std::size_t k = begin; k < end; ++k) {
        group.members.push_back(files[order[k]].node());
      }
      first_found.push_back(discovered[order[begin]]);
    }
    begin = end;
  }
  std::vector<std::size_t> by_first(groups.size());
  for (std::size_t g = 0; g < by_first.size(); ++g) {
    by_first[g] = g;
  }
  // Groups arrive here by ascending size. Sizes 5, 3, 5, 3 found in that order give first places 1
  // (size 3) and 0 (size 5), so size 5 goes first.
  std::sort(by_first.begin(), by_first.end(),
            [&](std::size_t a, std::size_t b) {
              return first_found[a] < first_found[b];
            });
  SizeMap ordered;
  ordered.reserve(groups.size());
  for (const std::size_t g : by_first) {
    ordered.push_back(std::move(groups[g]));
  }
  return ordered;
}

}  // namespace fyldra::search
