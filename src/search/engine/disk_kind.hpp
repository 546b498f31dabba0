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

// Up to k_probed_files members of `groups` spread evenly over them, but
// for files of no bytes: chosen before any group is linked, since a group
// done lets go of its members.
std::vector<walk::NodeId> spread_members(const walk::SizeMap& groups);

// Whether the files of a set must be read from a disk that seeks, where
// `sets` are the candidates of one group in sets that may join and
// `probes` members spread over the set's groups (see `spread_members`),
// named in `paths`: most of those of `sets` that are open, but the first
// of each set, have their first byte not in memory, and the first blocks
// of `probes`, not in memory either, asked for at once, took k_seek_ns a
// block or more.
// Nothing where `sets` cannot tell (none of them is open). Costs a look at a
// page of a few of `sets` where they are in memory; opens the probed members
// where they are not.
std::optional<bool> reads_wait_for_seeks(
    const std::vector<std::vector<MemberFile>>& sets,
    const std::vector<walk::NodeId>& probes, const walk::PathStore& paths);

}  // namespace fyldra::search::engine
