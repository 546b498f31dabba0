// The grouped engine's driver: one size group linked by reading each inode
// once.
#include "search/engine/link_group.hpp"

#include <algorithm>
#include <string>

#include "search/engine/content_families.hpp"
#include "search/engine/dry_report.hpp"
#include "search/engine/families.hpp"
#include "search/engine/names.hpp"
#include "search/engine/rounds.hpp"
#include "search/report_lines.hpp"
#include "search/tasks.hpp"
#include "search/tuning.hpp"
#include "sys/signals.hpp"

namespace fyldra::search::engine {

namespace {

// Closes the files still open in `candidates`, on up to `threads` threads:
// a close costs about as much as an open.
void close_candidates(std::vector<ContentCandidate>& candidates,
                      std::size_t threads) {
  for_each_counted(candidates.size(), k_closes_a_task, threads,
                   [&](std::size_t i) { candidates[i].file = sys::Fd(); });
}

}  // namespace

void link_group(std::uint64_t size, const std::vector<walk::NodeId>& members,
                const walk::PathStore& store, const RunSettings& settings,
                GroupOutput& out, DirCache& dirs, const ResourcePlan& plan) {
  Group group = collect_group(size, members, store, dirs);
  write_group_line(group.paths.size(), size, settings, out);

  // Each name is opened once, its status taken from the open file; each
  // inode is then read once, through whichever of its names came first.
  std::vector<std::size_t> candidate_of_name;
  std::vector<ContentCandidate> candidates =
      open_candidates(group, dirs, plan, candidate_of_name);
  const std::vector<FamilyId> family_of_candidate = sort_into_families(
      candidates, plan.worker_files, plan.threads, !settings.dry_run);
  if (sys::stop_requested()) {
    return;
  }
  for (std::size_t n = 0; n < group.names.size(); ++n) {
    if (candidate_of_name[n] != SIZE_MAX) {
      group.names[n].family = family_of_candidate[candidate_of_name[n]];
    }
  }
  Families families = families_of(group);

  // A dry run changes nothing, so below verbosity 0, where it reports
  // nothing either, the pairs need not be gone through at all.
  if (settings.dry_run && settings.verbosity < 0) {
    return;
  }
  group.known.reserve(group.paths.size());
  for (const std::string& path : group.paths) {
    group.known.push_back(present::known_path(path));
  }
  if (settings.dry_run) {
    report_dry_run(group, families, settings, out, plan.threads);
    return;
  }
  for (const ContentCandidate& candidate : candidates) {
    if (candidate.file) {
      group.pinned.push_back(
          InodeKey{candidate.identity.dev, candidate.identity.ino});
    }
  }
  std::sort(group.pinned.begin(), group.pinned.end());
  play_rounds(group, families, settings, dirs, plan, out);
  close_candidates(candidates, plan.threads);
}

}  // namespace fyldra::search::engine
