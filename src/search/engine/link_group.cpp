// The grouped engine's driver: one size group linked by reading each inode
// once.
#include "search/engine/link_group.hpp"

#include <string>

#include "search/engine/content_families.hpp"
#include "search/engine/dry_report.hpp"
#include "search/engine/families.hpp"
#include "search/engine/names.hpp"
#include "search/engine/rounds.hpp"
#include "search/report_lines.hpp"
#include "sys/signals.hpp"

namespace fyldra::search::engine {

void link_group(std::uint64_t size, const std::vector<walk::NodeId>& members,
                const walk::PathStore& store, const RunSettings& settings,
                GroupOutput& out, DirCache& dirs, const ResourcePlan& plan,
                const SweepTurn& turn) {
  Group group = collect_group(size, members, store, dirs, plan.threads);
  write_group_line(group.paths.size(), size, settings, out);

  // Each name is opened once, its status taken from the open file; each
  // inode is then read once, through whichever of its names came first.
  const FamilyFiles after =
      settings.dry_run ? FamilyFiles::close : FamilyFiles::keep_open;
  CandidateFiles files = open_candidates(group, dirs, plan, after, settings);
  const std::vector<FamilyId> family_of_candidate =
      sort_into_families(files, plan.threads, after, turn);
  if (sys::stop_requested()) {
    return;
  }
  Families families = join_families(group, family_of_candidate, plan.threads);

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
    count_dry_savings(group, families, files.candidates());
    report_dry_run(std::move(group), std::move(families), settings, out,
                   plan.threads);
    return;
  }
  group.pinned = files.pin_open();
  play_rounds(group, families, settings, dirs, plan, out);
  group.pinned.close(plan.opening_threads);
}

}  // namespace fyldra::search::engine
