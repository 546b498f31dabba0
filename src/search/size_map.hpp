// The files of one set by size, and their size groups.
#pragma once

#include <cstdint>
#include <vector>

#include "search/path_store.hpp"

namespace fyldra::search {

// A collected regular file: its size and the node of its path.
struct FileRecord {
  std::uint64_t size = 0;
  NodeId node = 0;
};

// The files of one set by size, in discovery order.
struct SizeMap {
  PathStore paths;
  std::vector<FileRecord> files;
  std::uint64_t entries_seen = 0;  // for the progress line
};

// One size group: the size and its members in discovery order.
struct SizeGroup {
  std::uint64_t size = 0;
  std::vector<NodeId> members;
};

// The groups of two or more files, ordered by the discovery of their first
// member. Empties `map.files`.
std::vector<SizeGroup> take_groups(SizeMap& map);

}  // namespace fyldra::search
