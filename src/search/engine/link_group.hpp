// The grouped engine's driver: one size group linked by reading each inode
// once.
#pragma once

#include <cstdint>
#include <vector>

#include "search/engine/dir_cache.hpp"
#include "search/engine/sweep.hpp"
#include "search/group_output.hpp"
#include "search/resource_plan.hpp"
#include "search/run_settings.hpp"
#include "search/walk/path_store.hpp"

namespace fyldra::search::engine {

// Links the size group of `members` (nodes of `store`, `size` bytes each)
// as the pair loop would: orders it, opens each distinct name once, sorts
// the distinct files into families of identical ones (of one owner, group,
// mode and set of extended attributes), and then writes the dry-run report
// or plays the pair loop's rounds, replacing the second file of each
// identical pair by a link to the first, or a copy. Each inode is read at
// most once and pairs cost no I/O beyond their replacement. Writes the
// group line (from verbosity 2), "hardlinked" lines and failure lines to
// `out`. `dirs` holds directories open from group to group; threads and
// descriptors are those of `plan`; its reads wait for its `turn` in the
// set's sweep over the disk, where it has one. Returns early, between
// pairs, once a stop signal has arrived.
void link_group(std::uint64_t size, const std::vector<walk::NodeId>& members,
                const walk::PathStore& store, const RunSettings& settings,
                GroupOutput& out, DirCache& dirs, const ResourcePlan& plan,
                const SweepTurn& turn);

}  // namespace fyldra::search::engine
