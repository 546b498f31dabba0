// The walk: a set's targets collected into its files, a directory a task,
// in the order of a walk on one thread.
#pragma once

#include <string>
#include <vector>

#include "search/resource_plan.hpp"
#include "search/run_settings.hpp"
#include "search/walk/collected_files.hpp"

namespace fyldra::search::walk {

// Collects every target of a set, in the order given: a regular file of at
// least `settings.min_size` bytes, or a directory's whole subtree. Symbolic
// links are never collected or followed; every problem (a failed status
// query, an unlistable directory) is passed over without a message. Each
// directory is listed, and its entries' status queried, by a task of its
// own, on up to `plan.threads` threads; a subdirectory is opened relative
// to its parent while at most `plan.walk_dirs` directories are kept open
// for that, else by its whole path, never through a link. The files are
// returned in the order of a depth-first walk on one thread. Stops early
// when a stop signal has arrived.
CollectedFiles walk_targets(const std::vector<std::string>& targets,
                            const RunSettings& settings,
                            const ResourcePlan& plan);

}  // namespace fyldra::search::walk
