// Whether a set's files lie on a disk that seeks, and must be read from
// it: then the set is read in the disk's order.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "search/walk/path_store.hpp"
#include "search/walk/size_map.hpp"

namespace fyldra::search::engine {

// A candidate of the group that asks: its descriptor (negative where it is
// not open) and its size.
struct MemberFile {
  int fd = -1;
  std::uint64_t size = 0;
};

// Whether the files of `groups` (members named in `paths`), of which
// `sets` are the candidates of one group in sets that may join, must
// be read from a disk that seeks: most of those of `files` that are open,
// but the first of each set, have their first byte not in memory, and
// the first blocks of up to k_probed_files members spread over the groups,
// not in memory either, asked for at once, took k_seek_ns a block or more.
// Nothing where `sets` cannot tell (none of them is open). Costs a look at a
// page of a few of `sets` where they are in memory; opens the probed members
// where they are not.
std::optional<bool> reads_wait_for_seeks(
    const std::vector<std::vector<MemberFile>>& sets,
    const walk::SizeMap& groups, const walk::PathStore& paths);

}  // namespace fyldra::search::engine
