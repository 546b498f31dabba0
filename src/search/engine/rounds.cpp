// The pair loop of a real run over a size group's families: a round for
// each first file, its replacements, and their lines in the pair loop's
// order.
#include "search/engine/rounds.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <string>
#include <vector>

#include "search/engine/round.hpp"
#include "search/join_rule.hpp"
#include "search/link_limits.hpp"
#include "search/pairwise.hpp"
#include "search/replace.hpp"
#include "search/report_lines.hpp"
#include "search/tasks.hpp"
#include "search/tuning.hpp"
#include "sys/real_time.hpp"
#include "sys/signals.hpp"

namespace fyldra::search::engine {

namespace {

// The group as the pair loop of a real run reads and changes it.
struct PairLoop {
  Group& group;
  const RunSettings& settings;
  LinkLimits& limits;
};

// One round of the pair loop: its first member, its pairs and their lines,
// formatted before anything changes so that a replacement made is reported
// even when memory runs out, and what became of it.
struct RoundRecord {
  std::size_t first = 0;
  std::vector<Attempt> attempts;
  std::vector<std::string> texts;
  std::size_t room = 0;     // bytes its lines may take
  bool first_full = false;  // known to be full before the round began
  bool stopped = false;     // a stop arrived before every pair was reached
  bool out_of_memory = false;
  bool access_changed = false;  // a copy is another owner's
};

// The pair texts of the round's attempts, formatted before anything
// changes so that a replacement made is reported even when memory runs
// out.
void format_lines(const PairLoop& loop, RoundRecord& record) {
  RoundLines lines(loop.group.paths[record.first], loop.settings);
  record.texts.reserve(record.attempts.size());
  for (const Attempt& a : record.attempts) {
    record.texts.push_back(lines.text(loop.group.known[a.member]));
    record.room += pair_line_size(record.texts.back());
  }
}

// Decides the pairs of the round whose first member is `i` (the family's
// cursor standing at it) and formats their lines; false when the round
// has nothing to do.
bool prepare_round(const PairLoop& loop, std::size_t i, Family& family,
                   RoundRecord& record) {
  const Name& first = loop.group.name(i);
  if (first.changed || family.per_inode.distinct() < 2) {
    return false;
  }
  record.first = i;
  // A first file known to be full makes no system call: its pairs only
  // tell the second names that have not been told.
  const InodeKey first_file{first.identity.dev, first.identity.ino};
  record.first_full = loop.limits.is_full(first_file);
  if (record.first_full) {
    auto owed = family.may_tell.find(first.identity.ino);
    if (owed != family.may_tell.end() && !owed->second) {
      return false;
    }
    family.may_tell[first.identity.ino] = false;  // this round tells them all
  }
  for (std::size_t k = family.cursor; k-- > 0;) {
    const Name& second = loop.group.name(family.members[k]);
    if (second.changed || second.identity.ino == first.identity.ino) {
      continue;
    }
    Attempt a;
    a.member = family.members[k];
    if (record.first_full) {
      if (loop.limits.told(second.key(), first_file)) {
        continue;
      }
      a.reached = true;
      a.tried = true;
      a.from_ino = second.identity.ino;
      a.outcome = LinkOutcome::too_many_links;
    }
    record.attempts.push_back(a);
  }
  if (record.attempts.empty()) {
    return false;
  }
  format_lines(loop, record);
  return true;
}

// Brings the family up to date with what the round's replacements did.
void settle_round(const PairLoop& loop, Family& family, RoundRecord& record) {
  Name& first = loop.group.name(record.first);
  const InodeKey first_file{first.identity.dev, first.identity.ino};
  for (Attempt& a : record.attempts) {
    if (!a.tried) {
      continue;
    }
    Name& second = loop.group.name(a.member);
    switch (a.outcome) {
      case LinkOutcome::linked:
      case LinkOutcome::copied:
        family.move(a.from_ino, a.now_second.ino, second.occurrences);
        record.access_changed = record.access_changed ||
                                !same_join_key(a.now_second, first.identity);
        break;
      case LinkOutcome::one_file:
        // Another process made the two names one file meanwhile.
        second.identity = first.identity;
        family.move(a.from_ino, first.identity.ino, second.occurrences);
        break;
      case LinkOutcome::too_many_links:
        // Told once for each second name and full first file, in the pair
        // loop's order.
        loop.limits.mark_full(first_file);
        if (!record.first_full) {
          family.may_tell[first.identity.ino] = true;
        }
        a.silent = !loop.limits.first_telling(second.key(), first_file);
        break;
      case LinkOutcome::first_changed:
      case LinkOutcome::second_changed: {
        // Whichever file changed, or is open for writing, is no longer
        // known to match anything.
        Name& gone = a.outcome == LinkOutcome::first_changed ? first : second;
        if (!gone.changed) {
          family.remove(gone.identity.ino, gone.occurrences);
          gone.changed = true;
        }
        break;
      }
      case LinkOutcome::dir_refused:
      case LinkOutcome::failed:
        break;
    }
  }
}

// Makes the replacements of a prepared round, then brings the family up to
// date with what they did.
void play_round(const PairLoop& loop, Family& family, RoundRecord& record,
                DirCache& dirs, const ResourcePlan& plan) {
  const Name& first = loop.group.name(record.first);
  if (!record.first_full) {
    // A file written a moment ago may be a scratch file about to be
    // renamed over another name: its names are not replaced before then.
    sys::sleep_until_real_time(loop.group.settled_from, loop.settings.settle);
    // The first file is held, and leased, for the whole round.
    HeldFile first_held;
    const Place& place = loop.group.places[record.first];
    const int first_dir = dirs.get(place.dir);
    const bool held = first_dir >= 0 &&
                      open_held(NamedFile{first_dir, first.entry.data(),
                                          first.identity, place.dir_path},
                                first_held) &&
                      take_lease(first_held);
    std::atomic<bool> full{false};
    try {
      replace_round(Round{loop.group, record.first, record.attempts,
                          held ? &first_held : nullptr, full},
                    dirs, plan);
    } catch (const std::bad_alloc&) {
      record.out_of_memory = true;
      sys::request_stop();
    }
  }
  for (const Attempt& a : record.attempts) {
    record.stopped = record.stopped || !a.reached;
  }
  if (!record.out_of_memory && !record.stopped) {
    settle_round(loop, family, record);
  }
}
// Reports every pair of the round that was tried.
void write_round(const PairLoop& loop, const RoundRecord& record,
                 GroupOutput& out) {
  for (std::size_t k = 0; k < record.attempts.size(); ++k) {
    if (record.attempts[k].tried && !record.attempts[k].silent) {
      write_pair_line(record.attempts[k].outcome, record.texts[k],
                      loop.settings, out);
    }
  }
}

// The most rounds whose records waited at once for their lines to be
// written (see `rounds_waiting_at_most`).
std::atomic<std::size_t>& rounds_waiting() {
  static std::atomic<std::size_t> most{0};
  return most;
}

// Writes the lines of the rounds of several families in the pair loop's
// order, first members from the last down; throws std::bad_alloc after
// them when memory ran out.
void write_in_loop_order(const PairLoop& loop,
                         const std::vector<std::vector<RoundRecord>>& records,
                         GroupOutput& out, bool out_of_memory) {
  std::vector<const RoundRecord*> order;
  std::size_t room = 0;
  for (const std::vector<RoundRecord>& family_records : records) {
    for (const RoundRecord& record : family_records) {
      order.push_back(&record);
      room += record.room;
      out_of_memory = out_of_memory || record.out_of_memory;
    }
  }
  std::sort(order.begin(), order.end(),
            [](const RoundRecord* a, const RoundRecord* b) {
              return a->first > b->first;
            });
  for (std::size_t most = rounds_waiting().load();
       order.size() > most &&
       !rounds_waiting().compare_exchange_weak(most, order.size());) {
  }
  try {
    out.reserve(room);
  } catch (const std::bad_alloc&) {
    out_of_memory = true;  // the lines go out all the same, as they can
  }
  for (const RoundRecord* record : order) {
    write_round(loop, *record, out);
  }
  if (out_of_memory) {
    throw std::bad_alloc();
  }
}

// Plays, on this thread, the rounds of `family` from its member `next`
// down while their first member stands at `from` or later in the group,
// keeping their records; `next` is left at the family's next round.
void play_family_from(const PairLoop& loop, Family& family, std::size_t& next,
                      std::size_t from, DirCache& dirs,
                      const ResourcePlan& plan,
                      std::vector<RoundRecord>& records) {
  for (; next >= 1 && family.members[next] >= from; --next) {
    family.cursor = next;
    RoundRecord record;
    if (!prepare_round(loop, family.members[next], family, record)) {
      continue;
    }
    play_round(loop, family, record, dirs, plan);
    const bool stop =
        record.out_of_memory || record.stopped || sys::stop_requested();
    records.push_back(std::move(record));
    if (stop) {
      next = 0;
      return;
    }
  }
}

// Plays the rounds of `active` families whose first members stand in
// [`from`, the families' `next`], each family on one thread, and writes
// their lines in the pair loop's order. False once a stop has arrived.
bool play_window(const PairLoop& loop, const std::vector<Family*>& active,
                 std::vector<std::size_t>& next, std::size_t from,
                 DirCache& dirs, const ResourcePlan& plan, GroupOutput& out) {
  std::vector<std::size_t> due;
  for (std::size_t f = 0; f < active.size(); ++f) {
    if (next[f] >= 1 && active[f]->members[next[f]] >= from) {
      due.push_back(f);
    }
  }
  std::vector<std::vector<RoundRecord>> records(due.size());
  const ResourcePlan one_thread = one_thread_plan(plan);
  std::atomic<bool> out_of_memory{false};
  run_tasks_counted(due.size(), plan.threads, [&](std::size_t t) {
    DirCache cache(dirs.paths(), k_task_cached_dirs);
    try {
      play_family_from(loop, *active[due[t]], next[due[t]], from, cache,
                       one_thread, records[t]);
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
      sys::request_stop();
    }
  });
  write_in_loop_order(loop, records, out, out_of_memory);
  return !sys::stop_requested();
}

// Plays the families of a group at once, each on one thread, round after
// round, when there are several of like size: their rounds touch names of
// their own only, so what each does cannot change what another does.
// Their lines are reported in the pair loop's order, a window of
// k_rounds_at_once first members at a time, so that what waits in memory
// is bounded however large the group. Only for root, whose copies keep the
// owner and mode, so that no copy ever joins another family. False, with
// nothing done, when the group is not such a one.
bool play_families_at_once(const PairLoop& loop, Families& families,
                           DirCache& dirs, const ResourcePlan& plan,
                           GroupOutput& out) {
  std::vector<Family*> active;
  std::size_t members = 0;
  std::size_t largest = 0;
  for (Family& family : families) {
    if (family.per_inode.distinct() >= 2) {
      active.push_back(&family);
      members += family.members.size();
      largest = std::max(largest, family.members.size());
    }
  }
  // One family dominating is better served by its rounds' own threads.
  if (active.size() < 2 || largest * 2 > members) {
    return false;
  }
  std::vector<std::size_t> next(active.size());
  for (std::size_t f = 0; f < active.size(); ++f) {
    next[f] = active[f]->members.size() - 1;
  }
  for (std::size_t end = loop.group.paths.size(); end > 1;) {
    const std::size_t from =
        end > k_rounds_at_once ? end - k_rounds_at_once : 0;
    if (!play_window(loop, active, next, from, dirs, plan, out)) {
      break;
    }
    end = from;
  }
  return true;
}

// The files the pair loop takes over as the run's own once the round
// `record` made copies that another owner's files may match: the group's
// names that were opened unchanged since the run began and still match
// their family, as the replacements left them, and the round's copies,
// which match no family any more.
OwnChanges own_files(const Group& group, const RoundRecord& record) {
  OwnChanges own;
  for (const Name& name : group.names) {
    if (name.candidate != k_no_candidate && !name.changed) {
      own.add(inode_key(name.identity));
    }
  }
  for (const Attempt& a : record.attempts) {
    if (a.tried && a.outcome == LinkOutcome::copied) {
      own.add(inode_key(a.now_second));
    }
  }
  return own;
}

}  // namespace

std::size_t rounds_waiting_at_most() {
  return rounds_waiting().load();
}

void play_rounds(Group& group, Families& families, const RunSettings& settings,
                 DirCache& dirs, const ResourcePlan& plan, GroupOutput& out) {
  PairLoopMemory memory;
  const PairLoop loop{group, settings, memory.limits};
  if (plan.threads >= 2 && ::geteuid() == 0 &&
      play_families_at_once(loop, families, dirs, plan, out)) {
    return;
  }
  for_each_round(group, families, [&](std::size_t i, Family& family) {
    RoundRecord record;
    if (!prepare_round(loop, i, family, record)) {
      return true;
    }
    out.reserve(record.room);
    play_round(loop, family, record, dirs, plan);
    write_round(loop, record, out);
    if (record.out_of_memory) {
      throw std::bad_alloc();
    }
    if (record.stopped || sys::stop_requested()) {
      return false;
    }
    if (record.access_changed) {
      // A copy made by an ordinary user is that user's: it may now match
      // files of another family, which were never compared with it. The
      // rest of the group is played pair by pair, from what is on disk now.
      memory.own = own_files(group, record);
      link_pairs_literally(group.paths, i - 1, settings, memory, out);
      return false;
    }
    return true;
  });
}

}  // namespace fyldra::search::engine
