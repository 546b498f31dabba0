// Size groups linked by the grouped engine several at a time, their output
// in group order.
#include "search/engine/group_workers.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <optional>
#include <string>

#include "search/counters.hpp"
#include "search/engine/dir_cache.hpp"
#include "search/engine/groups_in_flight.hpp"
#include "search/engine/link_group.hpp"
#include "search/engine/sweep.hpp"
#include "search/group_output.hpp"
#include "search/progress.hpp"
#include "search/tasks.hpp"
#include "search/tuning.hpp"
#include "sys/free_memory.hpp"
#include "sys/signals.hpp"

namespace fyldra::search::engine {

namespace {

// Every member is read once at most: the bytes there are to compare.
std::uint64_t bytes_to_compare(const walk::SizeMap& groups) {
  std::uint64_t total = 0;
  for (const walk::SizeGroup& group : groups) {
    total += group.size * group.members.size();
  }
  return total;
}

std::uint64_t names_to_compare(const walk::SizeMap& groups) {
  std::uint64_t total = 0;
  for (const walk::SizeGroup& group : groups) {
    total += group.members.size();
  }
  return total;
}

// What every group of a set's linking shares.
struct SetLinking {
  walk::SizeMap& groups;
  const walk::PathStore& paths;
  const RunSettings& settings;
  const ResourcePlan& plan;
  std::uint64_t bytes_total = 0;
  // Where the set is read in the disk's order, its sweep.
  Sweep* sweep = nullptr;
};

// Group `index` of `set` is done with its reads: its turn in the sweep, if
// any, goes to the groups after it. Before its members go, which say what
// it held.
void finish_reads(const SetLinking& set, std::size_t index) {
  if (set.sweep != nullptr) {
    set.sweep->finish(index);
  }
}

// Links the groups one after another on this thread.
void link_on_this_thread(const SetLinking& set, sys::OutStream& report) {
  DirCache dirs(set.paths, set.plan.worker_dirs);
  GroupOutput out(report);
  for (std::size_t index = 0; index < set.groups.size(); ++index) {
    if (sys::stop_requested()) {
      break;
    }
    walk::SizeGroup& group = set.groups[index];
    const std::uint64_t read_before = counters().bytes_read;
    link_group(group.size, group.members, set.paths, set.settings, out, dirs,
               set.plan, SweepTurn{set.sweep, index});
    finish_reads(set, index);
    count_group_done(group.size * group.members.size(),
                     counters().bytes_read - read_before);
    group.members = {};
  }
}

// Links group `index` with the directories of this thread's `dirs` (made
// on first use) and finishes its output, whatever happens: the groups
// after it wait for it to be written. False when memory ran out.
bool link_one_of_many(const SetLinking& set, std::size_t index,
                      OrderedOutput& ordered, std::optional<DirCache>& dirs) {
  bool enough_memory = true;
  const Counters at_start = counters();
  GroupOutput out(ordered, index);
  walk::SizeGroup& group = set.groups[index];
  try {
    if (!dirs) {
      dirs.emplace(set.paths, set.plan.worker_dirs);
    }
    if (!sys::stop_requested()) {
      link_group(group.size, group.members, set.paths, set.settings, out, *dirs,
                 set.plan, SweepTurn{set.sweep, index});
    }
  } catch (const std::bad_alloc&) {
    enough_memory = false;
  }
  finish_reads(set, index);
  count_group_done(group.size * group.members.size(),
                   counters().bytes_read - at_start.bytes_read);
  group.members = {};
  try {
    out.finish(counters() - at_start);
  } catch (const std::bad_alloc&) {
    enough_memory = false;
  }
  if (!enough_memory) {
    sys::request_stop();
  }
  return enough_memory;
}

// Whether every group of [begin, end) is small enough for its steps to
// run on one thread.
bool on_one_thread(const walk::SizeMap& groups, std::size_t begin,
                   std::size_t end) {
  for (std::size_t index = begin; index < end; ++index) {
    const std::size_t names = groups[index].members.size();
    if (names >= k_names_on_one_thread ||
        (names > 0 && groups[index].size >= k_bytes_on_one_thread / names)) {
      return false;
    }
  }
  return true;
}

// See `groups_ahead_at_most`.
std::atomic<std::size_t>& groups_ahead() {
  static std::atomic<std::size_t> most{0};
  return most;
}

// The directory caches of the groups linked at once, each made on first
// use and kept from group to group, so that its directories stay open
// within their budget: a task takes one for its run of groups and gives it
// back. Safe from several threads.
class DirCaches {
 public:
  explicit DirCaches(std::size_t count) : m_caches(count) {
    for (std::size_t k = 0; k < count; ++k) {
      m_free.push_back(k);
    }
  }

  std::size_t take() {
    const std::lock_guard lock(m_mutex);
    const std::size_t k = m_free.back();
    m_free.pop_back();
    return k;
  }
  void give_back(std::size_t k) {
    const std::lock_guard lock(m_mutex);
    m_free.push_back(k);
  }
  std::optional<DirCache>& operator[](std::size_t k) { return m_caches[k]; }

 private:
  std::vector<std::optional<DirCache>> m_caches;
  std::vector<std::size_t> m_free;
  std::mutex m_mutex;
};

// Links the groups [begin, end) of `linking`, each once it is near enough
// to its turn in `ordered` and its members fit `in_flight`, through the
// cache `dirs`; false when memory ran out.
bool link_run(const SetLinking& linking, std::size_t begin, std::size_t end,
              OrderedOutput& ordered, GroupsInFlight& in_flight,
              std::optional<DirCache>& dirs) {
  bool enough_memory = true;
  for (std::size_t index = begin; index < end; ++index) {
    ordered.wait_for_room(index, k_groups_ahead);
    const std::size_t members = linking.groups[index].members.size();
    {
      const GroupInFlight started(in_flight, index, members);
      enough_memory =
          link_one_of_many(linking, index, ordered, dirs) && enough_memory;
    }
    if (members >= k_members_returned) {
      // Its memory is free again; in this thread's heap alone it would
      // stay there.
      sys::return_free_memory();
    }
  }
  return enough_memory;
}

// Links runs of consecutive groups as tasks on the plan's group workers,
// their output in group order.
void link_on_workers(const SetLinking& set, sys::OutStream& report) {
  OrderedOutput ordered(set.groups.size(), report, k_kept_output, nullptr,
                        set.plan.threads);
  // A task links runs of consecutive groups of that many names or more.
  const std::vector<std::size_t> starts = task_starts(
      set.groups.size(),
      set.settings.dry_run ? k_names_a_dry_task : k_names_a_real_task,
      [&](std::size_t index) { return set.groups[index].members.size(); });
  DirCaches caches(set.plan.group_workers);
  // Small groups' steps run on their own thread, with its descriptors.
  const SetLinking alone{set.groups,      set.paths,
                         set.settings,    one_thread_plan(set.plan),
                         set.bytes_total, set.sweep};
  GroupsInFlight in_flight(set.groups.size(), k_members_in_flight);
  std::atomic<bool> out_of_memory{false};
  run_tasks_counted(
      starts.size() - 1, set.plan.group_workers, [&](std::size_t task) {
        const std::size_t begin = starts[task];
        const std::size_t end = starts[task + 1];
        bool linked = true;
        if (on_one_thread(set.groups, begin, end)) {
          // Its directories are opened in its own table, and closed there.
          run_counted_with_own_descriptors([&] {
            std::optional<DirCache> own;
            linked = link_run(alone, begin, end, ordered, in_flight, own);
          });
        } else {
          const std::size_t cache = caches.take();
          linked = link_run(set, begin, end, ordered, in_flight, caches[cache]);
          caches.give_back(cache);
        }
        if (!linked) {
          out_of_memory = true;
        }
      });
  for (std::size_t most = groups_ahead().load();
       ordered.most_ahead() > most &&
       !groups_ahead().compare_exchange_weak(most, ordered.most_ahead());) {
  }
  if (out_of_memory || ordered.out_of_memory()) {
    throw std::bad_alloc();
  }
}

}  // namespace

std::size_t groups_ahead_at_most() {
  return groups_ahead().load();
}

void link_size_groups(walk::SizeMap& groups, const walk::PathStore& paths,
                      const RunSettings& settings, const ResourcePlan& plan,
                      sys::OutStream& report) {
  std::optional<Sweep> sweep;
  if (settings.read_order != ReadOrder::by_group) {
    sweep.emplace(groups, paths, settings, plan);
  }
  const SetLinking set{groups,
                       paths,
                       settings,
                       plan,
                       bytes_to_compare(groups),
                       sweep ? &*sweep : nullptr};
  show_compare_progress(set.bytes_total, names_to_compare(groups), settings);
  if (plan.group_workers == 1) {
    link_on_this_thread(set, report);
  } else {
    link_on_workers(set, report);
  }
}

}  // namespace fyldra::search::engine
