// Whether a set's files lie on a disk that seeks, and must be read from
// it: then the set is read in the disk's order.
#pragma once

#include <optional>
#include <vector>

#include "search/engine/candidate_files.hpp"
#include "search/walk/path_store.hpp"
#include "search/walk/size_map.hpp"

namespace fyldra::search::engine {

// Whether the files of `groups` (members named in `paths`), of which
// `files` are the candidates of one group, in `sets` that may join, must
// be read from a disk that seeks: most of those of `files` that are open,
// but the first of each set, have their first byte not in memory, and
// the first blocks of up to k_probed_files members spread over the groups,
// not in memory either, asked for at once, took k_seek_ns a block or more.
// Nothing where `files` cannot tell (none of them is open). Costs a look at a
// page of a few of `files` where they are in memory; opens the probed members
// where they are not.
std::optional<bool> reads_wait_for_seeks(
    const CandidateFiles& files,
    const std::vector<std::vector<std::size_t>>& sets,
    const walk::SizeMap& groups, const walk::PathStore& paths);

}  // namespace fyldra::search::engine
