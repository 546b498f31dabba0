// Size groups linked by the grouped engine several at a time, their output
// in group order.
#pragma once

#include <vector>

#include "search/resource_plan.hpp"
#include "search/run_settings.hpp"
#include "search/walk/size_map.hpp"
#include "sys/out_stream.hpp"

namespace fyldra::search::engine {

// Links every group of `groups` (members named in `paths`) with
// `link_group`, several groups
// at a time on a few worker threads so that replacements in different
// directories overlap their waits on the disk. Each group's lines are kept
// apart and written in group order, its failure lines to standard error and
// its report lines to `report`, so the output is what one thread would
// write. Threads and descriptors are those of `plan`.
// Returns early, with everything done so far reported, once a stop signal
// has arrived.
void link_size_groups(walk::SizeMap& groups, const walk::PathStore& paths,
                      const RunSettings& settings, const ResourcePlan& plan,
                      sys::OutStream& report);

// The furthest a group linked on the workers began ahead of the first not
// yet written, itself counted, since the process began: at most
// k_groups_ahead. For tests.
std::size_t groups_ahead_at_most();

}  // namespace fyldra::search::engine
