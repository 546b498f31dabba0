#include "search/group_workers.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "search/counters.hpp"
#include "search/dir_cache.hpp"
#include "search/link_group.hpp"
#include "search/progress.hpp"
#include "sys/limits.hpp"
#include "sys/signals.hpp"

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

// Every member is read once at most: the bytes there are to compare.
std::uint64_t bytes_to_compare(const std::vector<SizeGroup>& groups) {
  std::uint64_t total = 0;
  for (const SizeGroup& group : groups) {
    total += group.size * group.members.size();
  }
  return total;
}

// What this set has compared and linked since `before`.
void show_progress(const Counters& before, std::uint64_t bytes_total,
                   const RunSettings& settings,
                   sys::Redraw when = sys::Redraw::when_due) {
  show_compare_progress(counters().bytes_read - before.bytes_read, bytes_total,
                        counters().names_linked - before.names_linked, settings,
                        when);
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
  const Counters before = counters();
  const std::uint64_t bytes_total = bytes_to_compare(groups);
  show_progress(before, bytes_total, settings, sys::Redraw::now);
  if (budget.workers == 1) {
    DirCache dirs(budget.dirs);
    for (std::size_t index = 0; index < groups.size(); ++index) {
      if (sys::stop_signal() != 0) {
        break;
      }
      show_progress(before, bytes_total, settings);
      link_group(groups[index].size, paths_of(groups[index], paths), settings,
                 report, sys::standard_error(), dirs, budget.limits);
      groups[index].members = {};
    }
    return;
  }

  std::vector<Slot> slots(groups.size());
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t claimed = 0;
  std::size_t written = 0;
  bool out_of_memory = false;

  auto work = [&] {
    DirCache dirs(budget.dirs);
    for (;;) {
      std::size_t index = 0;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] {
          return claimed >= groups.size() || claimed < written + k_window;
        });
        if (claimed >= groups.size()) {
          return;
        }
        index = claimed++;
      }
      // Lines collect in memory (the capacity is never reached) and are
      // written in group order, so the output does not depend on timing.
      sys::OutStream lines(-1);
      lines.set_block_mode(SIZE_MAX);
      sys::OutStream failures(-1);
      failures.set_block_mode(SIZE_MAX);
      counters() = Counters{};
      bool failed = false;
      try {
        if (sys::stop_signal() == 0) {
          link_group(groups[index].size, paths_of(groups[index], paths),
                     settings, lines, failures, dirs, budget.limits);
        }
      } catch (const std::bad_alloc&) {
        failed = true;
      }
      std::lock_guard lock(mutex);
      slots[index].lines = lines.take();
      slots[index].failures = failures.take();
      slots[index].counted = counters();
      slots[index].done = true;
      out_of_memory = out_of_memory || failed;
      changed.notify_all();
    }
  };
  std::vector<std::thread> workers;
  for (std::size_t i = 0; i < budget.workers; ++i) {
    workers.emplace_back(work);
  }
  for (; written < groups.size();) {
    std::string lines;
    std::string failures;
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return slots[written].done; });
      lines.swap(slots[written].lines);
      failures.swap(slots[written].failures);
      add_counters(slots[written].counted);
      groups[written].members = {};
      ++written;
      changed.notify_all();
    }
    if (!failures.empty()) {
      sys::write_stderr(failures);
    }
    report.write(lines);
    show_progress(before, bytes_total, settings);
  }
  for (std::thread& worker : workers) {
    worker.join();
  }
  if (out_of_memory) {
    throw std::bad_alloc();
  }
}

}  // namespace fyldra::search
