// The files of one set by size: its size groups.
#pragma once

#include <cstdint>
#include <vector>

#include "search/walk/collected_files.hpp"
#include "search/walk/path_store.hpp"

namespace fyldra::search::walk {

// One size group: the size and its members in discovery order.
struct SizeGroup {
  std::uint64_t size = 0;
  std::vector<NodeId> members;
};

// The groups of two or more files of one size, ordered by the discovery of
// their first member; sizes that one file has are gone.
using SizeMap = std::vector<SizeGroup>;

// The size map of `collected`; empties `collected.files`.
SizeMap size_map(CollectedFiles& collected);

}  // namespace fyldra::search::walk
