// A size group from a tree, as the engine holds it once its families are
// found: where the tests of the rounds and of the dry report start.
#pragma once

#include <string>

#include "search/engine/dir_cache.hpp"
#include "search/engine/families.hpp"
#include "search/engine/group.hpp"
#include "search/resource_plan.hpp"
#include "search/run_settings.hpp"
#include "search/walk/collected_files.hpp"

namespace fyldra::search::engine {

// The one size group of the tree under `root`, walked with `settings`
// under the plan for one group, its names opened as a run with those
// settings opens them (kept open for the rounds only in a real run), then
// compared on one thread, every family file closed after (as in a dry run,
// or in a real one whose descriptors ran short), with the paths its report
// needs worked out. A tree of other than one size group fails the test and
// leaves the group empty. Neither copied nor moved: `dirs` reads the paths
// of `collected`.
struct GroupFromTree {
  GroupFromTree(const std::string& root, const RunSettings& settings);
  GroupFromTree(const GroupFromTree&) = delete;
  GroupFromTree& operator=(const GroupFromTree&) = delete;

  ResourcePlan plan;
  walk::CollectedFiles collected;
  DirCache dirs;
  Group group;
  Families families;
};

}  // namespace fyldra::search::engine
