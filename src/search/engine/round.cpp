// The replacements of one round of the pair loop: one first file, the
// second names below it.
#include "search/engine/round.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <unordered_map>

#include "search/compare.hpp"
#include "search/join_rule.hpp"
#include "search/tasks.hpp"
#include "search/tuning.hpp"
#include "sys/signals.hpp"

namespace fyldra::search::engine {

namespace {

// How many more names the file held by `first` (on device `dev`) may
// have, by the limit its file system states (asked once per device; some
// state less than they allow, which only costs threads).
std::uint64_t room_for_links(const HeldFile& first, std::uint64_t dev) {
  static std::mutex mutex;
  static std::unordered_map<std::uint64_t, std::uint64_t> limits;
  std::uint64_t limit = 0;
  {
    const std::lock_guard lock(mutex);
    auto found = limits.find(dev);
    if (found == limits.end()) {
      errno = 0;
      const long stated = ::fpathconf(first.fd.get(), _PC_LINK_MAX);
      const std::uint64_t value = stated >= 0
                                      ? static_cast<std::uint64_t>(stated)
                                      : (errno == 0 ? UINT64_MAX : 0);
      found = limits.emplace(dev, value).first;
    }
    limit = found->second;
  }
  return first.links < limit ? limit - first.links : 0;
}

// The pair (first, the attempt's occurrence) as the pair loop meets it:
// skipped when the two names already name one file (an earlier pair of the
// round may have made them so), else replaced.
void attempt_pair(const Round& round, Attempt& a, DirCache& cache) {
  if (sys::stop_requested()) {
    return;
  }
  a.reached = true;
  const Name& first = round.group.name(round.first);
  const Place& first_place = round.group.places[round.first];
  Name& second = round.group.name(a.member);
  if (second.changed || second.identity.ino == first.identity.ino) {
    return;
  }
  a.tried = true;
  a.from_ino = second.identity.ino;
  if (round.first_full.load(std::memory_order_relaxed)) {
    a.outcome = LinkOutcome::too_many_links;
    return;
  }
  const Place& place = round.group.places[a.member];
  const int first_dir = cache.get(first_place.dir);
  const int second_dir = cache.get(place.dir);
  if (first_dir < 0 || round.first_held == nullptr) {
    a.outcome = LinkOutcome::first_changed;
    return;
  }
  const NamedFile second_file{
      second_dir, second.entry.data(), second.identity, place.dir_path,
      second_dir >= 0 && cache.refuses_changes(place.dir)};
  HeldFile second_held;
  if (second_dir < 0 || !open_held(second_file, second_held) ||
      !take_lease(second_held)) {
    a.outcome = LinkOutcome::second_changed;
    return;
  }
  // A file not held since it was compared may be another that took its
  // number: the two held now must still read alike.
  if ((!round.group.pinned.holds(first.identity) ||
       !round.group.pinned.holds(second.identity)) &&
      !same_contents(round.first_held->fd.get(), second_held.fd.get(),
                     second.identity.size)) {
    a.outcome = LinkOutcome::second_changed;
    return;
  }
  a.outcome = replace_with_link(NamedFile{first_dir, first.entry.data(),
                                          first.identity, first_place.dir_path},
                                *round.first_held, second_file, second_held,
                                a.now_second);
  if (a.outcome == LinkOutcome::too_many_links) {
    round.first_full = true;
  }
  if (a.outcome == LinkOutcome::one_file) {
    second.identity = first.identity;
  }
  if (a.outcome == LinkOutcome::linked || a.outcome == LinkOutcome::copied) {
    // The duplicate's other names, if any, are compared again.
    round.group.pinned.let_go(second.identity);
    second.identity = a.now_second;
    // A copy made by an ordinary user is that user's: no longer of the
    // first file's owner, it pairs with nothing more in this round.
    second.changed = !same_join_key(a.now_second, first.identity);
  }
}

// Plays attempts [0, count) of the round on several threads, a directory
// to a task; false, with nothing done, when they lie in one directory.
bool play_at_once(const Round& round, std::size_t count, DirCache& dirs,
                  const ResourcePlan& plan) {
  const std::vector<std::vector<std::size_t>> tasks =
      by_directory(count, [&](std::size_t k) {
        return round.group.name(round.attempts[k].member).dir;
      });
  if (tasks.size() < 2) {
    return false;
  }
  // A replacement costs tens of microseconds: a directory's worth is
  // always worth a task.
  run_tasks_counted(tasks.size(), plan.threads, [&](std::size_t t) {
    DirCache cache(dirs.paths(), k_task_cached_dirs);
    for (const std::size_t k : tasks[t]) {
      attempt_pair(round, round.attempts[k], cache);
    }
  });
  return true;
}

}  // namespace

void replace_round(const Round& round, DirCache& dirs,
                   const ResourcePlan& plan) {
  // Where the first file may run out of names, the links must go to the
  // second names in the pair loop's order: only as many as it has room for
  // by its file system's word are made at once, the rest in order.
  std::size_t at_once = 0;
  if (plan.threads >= 2 && round.first_held != nullptr) {
    at_once =
        std::min(round.attempts.size(),
                 room_for_links(*round.first_held,
                                round.group.name(round.first).identity.dev));
  }
  if (at_once < 2 || !play_at_once(round, at_once, dirs, plan)) {
    at_once = 0;
  }
  for (std::size_t k = at_once; k < round.attempts.size(); ++k) {
    attempt_pair(round, round.attempts[k], dirs);
  }
}

}  // namespace fyldra::search::engine
