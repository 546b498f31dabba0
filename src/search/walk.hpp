// The walk: a set's targets collected into its size map, depth first.
#pragma once

#include <cstddef>
#include <string>

#include "search/run_settings.hpp"
#include "search/size_map.hpp"

namespace fyldra::search {

// What the walk may use: directories kept open at once, and threads to
// query the status of a large directory's entries.
struct WalkLimits {
  std::size_t dirs = 1;
  std::size_t threads = 1;
};

// Collects `path` into `map`: a regular file of at least
// `settings.min_size` bytes, or a directory's whole subtree, depth first in
// listing order. Symbolic links are never collected or followed; every
// problem (a failed status query, an unlistable directory) is passed over
// without a message. At most `limits.dirs` directories are kept open;
// deeper levels are reopened when the walk climbs back to them. The order
// of discovery is that of a walk on one thread, whatever `limits.threads`.
// Stops early when a stop signal has arrived.
void register_path(const std::string& path, SizeMap& map,
                   const RunSettings& settings, const WalkLimits& limits);

}  // namespace fyldra::search
