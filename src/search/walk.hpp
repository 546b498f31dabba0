// The walk: a set's targets collected into its size map, depth first.
#pragma once

#include <cstddef>
#include <string>

#include "search/resource_plan.hpp"
#include "search/run_settings.hpp"
#include "search/size_map.hpp"

namespace fyldra::search {

// Collects `path` into `map`: a regular file of at least
// `settings.min_size` bytes, or a directory's whole subtree, depth first in
// listing order. Symbolic links are never collected or followed; every
// problem (a failed status query, an unlistable directory) is passed over
// without a message. At most `plan.walk_dirs` directories are kept open;
// deeper levels are reopened when the walk climbs back to them. The order
// of discovery is that of a walk on one thread, whatever
// `plan.walk_threads`.
// Stops early when a stop signal has arrived.
void register_path(const std::string& path, SizeMap& map,
                   const RunSettings& settings, const ResourcePlan& plan);

}  // namespace fyldra::search
