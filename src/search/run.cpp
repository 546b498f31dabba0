// The search of one set of targets, from the walk to the last report line.
#include "search/run.hpp"

#include <algorithm>
#include <string>

#include "search/engine/group_workers.hpp"
#include "search/group_output.hpp"
#include "search/pairwise.hpp"
#include "search/resource_plan.hpp"
#include "search/tuning.hpp"
#include "search/walk/size_map.hpp"
#include "search/walk/walk.hpp"
#include "sys/free_memory.hpp"
#include "sys/limits.hpp"
#include "sys/out_stream.hpp"
#include "sys/real_time.hpp"
#include "sys/signals.hpp"
#include "sys/status_line.hpp"
#include "sys/task_runner.hpp"

namespace fyldra::search {

namespace {

// The reference engine, one group after another with no memory of earlier
// pairs.
void link_groups_pairwise(walk::SizeMap& groups, const walk::PathStore& paths,
                          const RunSettings& settings, sys::OutStream& report) {
  GroupOutput out(report);
  for (walk::SizeGroup& group : groups) {
    if (sys::stop_requested()) {
      return;
    }
    std::vector<std::string> members;
    members.reserve(group.members.size());
    for (const walk::NodeId node : group.members) {
      members.push_back(paths.path(node));
    }
    link_group_pairwise(group.size, std::move(members), settings, out);
    group.members = {};
  }
}

}  // namespace

void run(const std::vector<std::string>& targets, const RunSettings& given) {
  RunSettings settings = given;
  settings.began = sys::real_time_now();
  const ResourcePlan walk_plan = current_plan();
  // The descriptor table grown now, before the first threads start: grown
  // later, every thread waits for the old one to be retired (an RCU grace
  // period, milliseconds). Large enough for any number of groups.
  sys::reserve_descriptor_table(
      std::max(walk_plan.descriptors, current_plan(1).descriptors));
  // The walk's records and each size group's are large blocks, freed on
  // every thread.
  sys::map_large_blocks();
  sys::share_heaps(k_heaps);
  sys::set_task_threads(walk_plan.threads);
  walk::CollectedFiles collected =
      walk::walk_targets(targets, settings, walk_plan);
  walk::SizeMap groups = walk::size_map(collected);
  // The pairwise loop is the reference: one group after another.
  const ResourcePlan plan =
      current_plan(settings.engine == Engine::grouped ? groups.size() : 1);
  sys::set_task_threads(plan.threads);

  sys::OutStream& report = sys::standard_output();
  report.set_block_mode(k_report_buffer);
  if (settings.verbosity > 0) {
    std::size_t total = 0;
    for (const walk::SizeGroup& group : groups) {
      total += group.members.size();
    }
    report.write("Considering " + std::to_string(total) +
                 " total files for duplicates\n");
  }
  if (settings.engine == Engine::grouped) {
    engine::link_size_groups(groups, collected.paths, settings, plan, report);
  } else {
    link_groups_pairwise(groups, collected.paths, settings, report);
  }
  sys::status_line().erase();
  walk::report_temp_names_left(std::move(collected.temp_names), settings.began);
  report.set_line_mode();
}

}  // namespace fyldra::search
