// A size group from a tree, as the engine holds it once its families are
// found.
#include "search/engine/group_from_tree.hpp"

#include <gtest/gtest.h>

#include "present/pair.hpp"
#include "search/engine/content_families.hpp"
#include "search/engine/names.hpp"
#include "search/walk/size_map.hpp"
#include "search/walk/walk.hpp"

namespace fyldra::search::engine {

// The members are initialised in the order they are declared, which must stay so: the walk reads
// `plan`, and `dirs` needs both the plan and the paths collected.
GroupFromTree::GroupFromTree(const std::string& root,
                             const RunSettings& settings)
    : plan(current_plan(1)),
      collected(walk::walk_targets({root}, settings, plan)),
      dirs(collected.paths, plan.worker_dirs) {
  const walk::SizeMap groups = walk::size_map(collected);
  // gtest's fatal assertions cannot be used in a constructor, so the failure is only recorded;
  // returning here keeps `groups[0]` from being read when the walk found no group.
  if (groups.size() != 1) {
    ADD_FAILURE() << groups.size() << " size groups under " << root;
    return;
  }
  group = collect_group(groups[0].size, groups[0].members, collected.paths,
                        dirs, 1);
  CandidateFiles files = open_candidates(
      group, dirs, plan,
      settings.dry_run ? FamilyFiles::close : FamilyFiles::keep_open, settings);
  families =
      join_families(group, sort_into_families(files, 1, FamilyFiles::close), 1);
  // One entry for each path, appended in the order of `group.paths`.
  for (const std::string& path : group.paths) {
    group.known.push_back(present::known_path(path));
  }
}

}  // namespace fyldra::search::engine
