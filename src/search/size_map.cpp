// The files of one set by size, and their size groups.
#include "search/size_map.hpp"

#include <algorithm>

namespace fyldra::search {

std::vector<SizeGroup> take_groups(SizeMap& map) {
  std::vector<FileRecord> files = map.files.take();
  // Node ids grow in discovery order, so sorting by size, then node, keeps
  // each group in discovery order, in place.
  std::sort(
      files.begin(), files.end(), [](const FileRecord& a, const FileRecord& b) {
        return a.size() != b.size() ? a.size() < b.size() : a.node() < b.node();
      });
  std::vector<SizeGroup> groups;
  for (std::size_t begin = 0; begin < files.size();) {
    std::size_t end = begin + 1;
    while (end < files.size() && files[end].size() == files[begin].size()) {
      ++end;
    }
    if (end - begin >= 2) {
      SizeGroup group;
      group.size = files[begin].size();
      group.members.reserve(end - begin);
      for (std::size_t i = begin; i < end; ++i) {
        group.members.push_back(files[i].node());
      }
      groups.push_back(std::move(group));
    }
    begin = end;
  }
  files.clear();
  files.shrink_to_fit();
  std::sort(groups.begin(), groups.end(),
            [](const SizeGroup& a, const SizeGroup& b) {
              return a.members.front() < b.members.front();
            });
  return groups;
}

}  // namespace fyldra::search
