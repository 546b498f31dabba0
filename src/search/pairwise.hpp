// The pair loop run pair by pair, each pair checked afresh: the reference
// the grouped engine is held to.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "search/group_output.hpp"
#include "search/link_limits.hpp"
#include "search/own_changes.hpp"
#include "search/run_settings.hpp"

namespace fyldra::search {

// The pair loop run pair by pair: the group is ordered (see `order_group`)
// and every pair in loop order is checked by status, opened and compared
// afresh, with no memory of earlier pairs but the files found to have all
// the names they may have and the files the run itself changed. Files of
// other owner, group, mode or extended attributes, and files that read
// longer or shorter than their status says, count as different; files
// open for writing, or changed after the run began by another hand than
// the run's own (see `changed_after`), are left alone, and a pair's names
// are replaced once its files have settled (see `settled_from`). It costs
// up to L(L-1)/2 comparisons and serves as the reference the grouped
// engine is held to. Writes the group line, report lines and failure lines
// to `out`.
void link_group_pairwise(std::uint64_t size, std::vector<std::string> paths,
                         const RunSettings& settings, GroupOutput& out);

// What the pair loop knows of a size group besides the file system: the
// files with all the names they may have, and the files whose status the
// run's own replacements changed.
struct PairLoopMemory {
  LinkLimits limits;
  OwnChanges own;
};

// The pairs of the ordered group `paths` whose first file is member `from`
// or one below it, in loop order, handled as `link_group_pairwise` does.
// The grouped engine finishes a group this way when the file system no
// longer matches what it knows, handing over what `memory` holds.
void link_pairs_literally(const std::vector<std::string>& paths,
                          std::size_t from, const RunSettings& settings,
                          PairLoopMemory& memory, GroupOutput& out);

}  // namespace fyldra::search
