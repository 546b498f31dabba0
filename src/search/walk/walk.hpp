// The walk: a set's targets collected into its files, a directory a task,
// in the order of a walk on one thread.
#pragma once

#include <cstdint>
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

// Says on standard error which of the temporary names the walk met (and
// left out) are still there, each file once however many paths reached
// it, in the order of their paths. Asked as the set ends: a name that a
// run going on meanwhile uses lives for microseconds, and is gone by then
// or names a file changed since shortly before this run `began` (see
// k_temp_in_use_ns); one left by a run that was killed stays.
void report_temp_names_left(std::vector<TempNameSeen> seen, std::int64_t began);

}  // namespace fyldra::search::walk
