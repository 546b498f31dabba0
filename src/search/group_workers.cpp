#include "search/group_workers.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>

#include "search/counters.hpp"
#include "search/dir_cache.hpp"
#include "search/link_group.hpp"
#include "sys/limits.hpp"
#include "sys/signals.hpp"
#include "sys/status_line.hpp"
#include "sys/threads.hpp"

namespace fyldra::search {

namespace {

constexpr std::size_t k_workers = 4;
// How far the workers may run ahead of the group being written.
constexpr std::size_t k_window = 64;

struct Budget {
  std::size_t workers = 1;
  std::size_t dirs = 1;
  GroupLimits limits;
};

// A round thread holds its directory cache and, while copying, two files.
constexpr std::size_t k_round_threads = 4;
constexpr std::size_t k_round_thread_descriptors = 8 + 2;

// Descriptors are shared out so that all workers together stay below the
// limit; with a small limit one thread does the work.
Budget budget_for(std::size_t groups, const RunSettings& settings) {
  const std::size_t soft = sys::soft_descriptor_limit().value_or(1024);
  Budget budget;
  budget.workers =
      settings.engine == Engine::grouped && groups > 1 && soft >= 1024
          ? k_workers
          : 1;
  const std::size_t spare = soft > 48 ? soft - 48 : 8;
  const std::size_t each = std::max<std::size_t>(spare / budget.workers, 8);
  // A half for files being compared, a quarter for cached directories and a
  // quarter for the threads of a round, when that is enough for them.
  budget.limits.open_files = std::clamp<std::size_t>(each / 2, 2, 256);
  budget.dirs = std::clamp<std::size_t>(each / 4, 2, 128);
  budget.limits.round_threads =
      each / 4 >= k_round_threads * k_round_thread_descriptors ? k_round_threads
                                                               : 1;
  return budget;
}

std::vector<std::string> paths_of(const SizeGroup& group,
                                  const PathStore& paths) {
  std::vector<std::string> result;
  result.reserve(group.members.size());
  for (const NodeId node : group.members) {
    result.push_back(paths.path(node));
  }
  return result;
}

void show_progress(std::size_t done, std::size_t total, std::uint64_t bytes) {
  sys::StatusLine& status = sys::status_line();
  if (status.enabled()) {
    status.show("fyldra: group " + std::to_string(done) + " of " +
                std::to_string(total) + ", " + std::to_string(bytes >> 20) +
                " MiB compared");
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
                 const RunSettings& settings, sys::OutStream& report) {
  const Budget budget = budget_for(groups.size(), settings);
  const std::uint64_t bytes_before = counters().bytes_read;
  if (budget.workers == 1) {
    DirCache dirs(budget.dirs);
    for (std::size_t index = 0; index < groups.size(); ++index) {
      if (sys::stop_signal() != 0) {
        break;
      }
      show_progress(index + 1, groups.size(),
                    counters().bytes_read - bytes_before);
      link_group(groups[index].size, paths_of(groups[index], paths), settings,
                 report, sys::standard_error(), dirs, budget.limits);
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
      show_progress(written, groups.size(), total.bytes_read);
      changed.notify_all();
    }
    writing = false;
  };

  auto work = [&] {
    DirCache dirs(budget.dirs);
    const Counters before = counters();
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
      sys::OutStream lines(-1);
      lines.set_block_mode(SIZE_MAX);
      sys::OutStream failures(-1);
      failures.set_block_mode(SIZE_MAX);
      const Counters at_start = counters();
      bool failed = false;
      try {
        if (sys::stop_signal() == 0) {
          link_group(groups[index].size, paths_of(groups[index], paths),
                     settings, lines, failures, dirs, budget.limits);
        }
      } catch (const std::bad_alloc&) {
        failed = true;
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
    counters() = before;
  };
  sys::run_on_threads(budget.workers, work);
  add_counters(total);
  if (out_of_memory) {
    throw std::bad_alloc();
  }
}

}  // namespace fyldra::search
