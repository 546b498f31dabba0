// Size groups linked by the grouped engine several at a time, their output
// in group order.
#include "search/engine/group_workers.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>
#include <optional>
#include <string>

#include "search/counters.hpp"
#include "search/engine/dir_cache.hpp"
#include "search/engine/link_group.hpp"
#include "search/group_output.hpp"
#include "search/progress.hpp"
#include "search/tasks.hpp"
#include "search/tuning.hpp"
#include "sys/signals.hpp"
#include "sys/task_runner.hpp"

namespace fyldra::search::engine {

namespace {

// Every member is read once at most: the bytes there are to compare.
std::uint64_t bytes_to_compare(const std::vector<walk::SizeGroup>& groups) {
  std::uint64_t total = 0;
  for (const walk::SizeGroup& group : groups) {
    total += group.size * group.members.size();
  }
  return total;
}

// What this set has compared and linked since `before`: `done` is the
// work of the groups written so far.
void show_progress(const Counters& done, std::uint64_t bytes_total,
                   const RunSettings& settings,
                   sys::Redraw when = sys::Redraw::when_due) {
  try {
    show_compare_progress(done.bytes_read, bytes_total, done.names_linked,
                          settings, when);
  } catch (const std::bad_alloc&) {
    // Progress is not worth a failed run.
  }
}

}  // namespace

void link_size_groups(std::vector<walk::SizeGroup>& groups,
                      const walk::PathStore& paths, const RunSettings& settings,
                      const ResourcePlan& plan, sys::OutStream& report) {
  const std::size_t workers = plan.group_workers;
  const Counters before = counters();
  const std::uint64_t bytes_total = bytes_to_compare(groups);
  show_progress(Counters{}, bytes_total, settings, sys::Redraw::now);
  if (workers == 1) {
    DirCache dirs(paths, plan.worker_dirs);
    GroupOutput out(report);
    for (std::size_t index = 0; index < groups.size(); ++index) {
      if (sys::stop_requested()) {
        break;
      }
      show_progress(counters() - before, bytes_total, settings);
      link_group(groups[index].size, groups[index].members, paths, settings,
                 out, dirs, plan);
      groups[index].members = {};
    }
    return;
  }

  OrderedOutput ordered(groups.size(), report, k_kept_output,
                        [&](const Counters& written) {
                          show_progress(written, bytes_total, settings);
                        });
  // A task links runs of consecutive groups of that many names or more.
  const std::vector<std::size_t> starts = task_starts(
      groups.size(),
      settings.dry_run ? k_names_a_dry_task : k_names_a_real_task,
      [&](std::size_t index) { return groups[index].members.size(); });
  // One cache a thread: a thread links one group at a time.
  std::vector<std::optional<DirCache>> caches(sys::task_thread_places());
  std::atomic<bool> out_of_memory{false};
  run_tasks_counted(starts.size() - 1, workers, [&](std::size_t task) {
    std::optional<DirCache>& dirs = caches[sys::task_thread_index()];
    for (std::size_t index = starts[task]; index < starts[task + 1]; ++index) {
      ordered.wait_for_room(index, k_groups_ahead);
      // Whatever happens, the group is finished with what was done so far:
      // the groups after it wait for it to be written.
      const Counters at_start = counters();
      GroupOutput out(ordered, index);
      try {
        if (!dirs) {
          dirs.emplace(paths, plan.worker_dirs);
        }
        if (!sys::stop_requested()) {
          link_group(groups[index].size, groups[index].members, paths, settings,
                     out, *dirs, plan);
        }
      } catch (const std::bad_alloc&) {
        out_of_memory = true;
        sys::request_stop();
      }
      groups[index].members = {};
      try {
        out.finish(counters() - at_start);
      } catch (const std::bad_alloc&) {
        out_of_memory = true;
        sys::request_stop();
      }
    }
  });
  if (out_of_memory) {
    throw std::bad_alloc();
  }
}

}  // namespace fyldra::search::engine
