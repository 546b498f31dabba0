// The pair loop run pair by pair, each pair checked afresh: the reference
// the grouped engine is held to.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "search/group_output.hpp"
#include "search/link_limits.hpp"
#include "search/run_settings.hpp"

namespace fyldra::search {

// The pair loop run pair by pair: the group is ordered (see `order_group`)
// and every pair in loop order is checked by status, opened and compared
// afresh, with no memory of earlier pairs but the files found to have all
// the names they may have. Files of other owner, group, mode or extended
// attributes, and files that read longer or shorter than their status
// says, count as different; files open for writing are left alone. It
// costs up to L(L-1)/2 comparisons and serves as the reference the grouped
// engine is held to. Writes the group line, report lines and failure lines
// to `out`.
void link_group_pairwise(std::uint64_t size, std::vector<std::string> paths,
                         const RunSettings& settings, GroupOutput& out);

// The pairs of the ordered group `paths` whose first file is member `from`
// or one below it, in loop order, handled as `link_group_pairwise` does.
// The grouped engine finishes a group this way when the file system no
// longer matches what it knows, handing over what `limits` holds.
void link_pairs_literally(const std::vector<std::string>& paths,
                          std::size_t from, const RunSettings& settings,
                          LinkLimits& limits, GroupOutput& out);

}  // namespace fyldra::search
