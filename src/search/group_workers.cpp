#include "search/group_workers.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <optional>
#include <string>

#include "search/counters.hpp"
#include "search/dir_cache.hpp"
#include "search/link_group.hpp"
#include "search/pairwise.hpp"
#include "search/progress.hpp"
#include "sys/signals.hpp"
#include "sys/threads.hpp"

namespace fyldra::search {

namespace {

// How far the workers may run ahead of the group being written.
constexpr std::size_t k_window = 64;

std::vector<std::string> paths_of(const SizeGroup& group,
                                  const PathStore& paths) {
  std::vector<std::string> result;
  result.reserve(group.members.size());
  for (const NodeId node : group.members) {
    result.push_back(paths.path(node));
  }
  return result;
}

// Every member is read once at most: the bytes there are to compare.
std::uint64_t bytes_to_compare(const std::vector<SizeGroup>& groups) {
  std::uint64_t total = 0;
  for (const SizeGroup& group : groups) {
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

// Links one group with the engine the settings name: the grouped engine,
// or the pairwise loop it is held to. Both write the same lines to the same
// streams.
void link_one_group(const SizeGroup& group, const PathStore& paths,
                    const RunSettings& settings, sys::OutStream& report,
                    sys::OutStream& failures, DirCache& dirs,
                    const GroupLimits& limits) {
  if (settings.engine == Engine::pairwise) {
    link_group_pairwise(group.size, paths_of(group, paths), settings, report,
                        failures);
  } else {
    link_group(group.size, paths_of(group, paths), settings, report, failures,
               dirs, limits);
  }
}

struct Slot {
  bool done = false;
  std::string lines;
  std::string failures;
  Counters counted;
};

}  // namespace

void link_groups(std::vector<SizeGroup>& groups, const PathStore& paths,
                 const RunSettings& settings, const ResourcePlan& plan,
                 sys::OutStream& report) {
  // The pairwise loop is the reference: one group after another.
  const std::size_t workers =
      settings.engine == Engine::grouped && groups.size() > 1
          ? plan.group_workers
          : 1;
  GroupLimits limits;
  limits.open_files = plan.worker_files;
  limits.round_threads = plan.round_threads;
  limits.round_thread_dirs = plan.round_thread_dirs;
  limits.compare_threads = plan.compare_threads;
  const Counters before = counters();
  const std::uint64_t bytes_total = bytes_to_compare(groups);
  show_progress(Counters{}, bytes_total, settings, sys::Redraw::now);
  if (workers == 1) {
    DirCache dirs(plan.worker_dirs);
    for (std::size_t index = 0; index < groups.size(); ++index) {
      if (sys::stop_requested()) {
        break;
      }
      show_progress(counters() - before, bytes_total, settings);
      link_one_group(groups[index], paths, settings, report,
                     sys::standard_error(), dirs, limits);
      groups[index].members = {};
    }
    return;
  }

  std::vector<Slot> slots(groups.size());
  Counters total;
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t claimed = 0;
  std::size_t written = 0;
  bool writing = false;
  bool out_of_memory = false;

  // Whoever finishes a group writes every finished group that is next in
  // order, one writer at a time, so the output is that of one thread and no
  // thread sits idle as the writer.
  auto write_ready = [&](std::unique_lock<std::mutex>& lock) {
    if (writing) {
      return;
    }
    writing = true;
    while (written < groups.size() && slots[written].done) {
      std::string lines;
      std::string failures;
      lines.swap(slots[written].lines);
      failures.swap(slots[written].failures);
      const Counters counted = slots[written].counted;
      groups[written].members = {};
      lock.unlock();
      if (!failures.empty()) {
        sys::write_stderr(failures);
      }
      report.write(lines);
      lock.lock();
      total += counted;
      ++written;
      show_progress(total, bytes_total, settings);
      changed.notify_all();
    }
    writing = false;
  };

  auto work = [&] {
    const Counters at_entry = counters();
    std::optional<DirCache> dirs;
    for (;;) {
      std::size_t index = 0;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] {
          return claimed >= groups.size() || claimed < written + k_window;
        });
        if (claimed >= groups.size()) {
          break;
        }
        index = claimed++;
      }
      // Lines collect in memory (the capacity is never reached) and are
      // written in group order, so the output does not depend on timing.
      // Whatever happens, the slot is filled, with what was done so far:
      // the groups after it wait for it to be written.
      sys::OutStream lines(-1);
      sys::OutStream failures(-1);
      const Counters at_start = counters();
      bool failed = false;
      try {
        lines.set_block_mode(SIZE_MAX);
        failures.set_block_mode(SIZE_MAX);
        if (!dirs) {
          dirs.emplace(plan.worker_dirs);
        }
        if (!sys::stop_requested()) {
          link_one_group(groups[index], paths, settings, lines, failures, *dirs,
                         limits);
        }
      } catch (const std::bad_alloc&) {
        failed = true;
        sys::request_stop();
      }
      std::unique_lock lock(mutex);
      slots[index].lines = lines.take();
      slots[index].failures = failures.take();
      slots[index].counted = counters() - at_start;
      slots[index].done = true;
      out_of_memory = out_of_memory || failed;
      write_ready(lock);
    }
    // What this thread did is in `total` now, the calling thread's share
    // included.
    counters() = at_entry;
  };
  sys::run_on_threads(workers, work);
  add_counters(total);
  if (out_of_memory) {
    throw std::bad_alloc();
  }
}

}  // namespace fyldra::search
