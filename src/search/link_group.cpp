// The grouped engine: one size group linked by reading each inode once.
#include "search/link_group.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "present/pair.hpp"
#include "search/content_classes.hpp"
#include "search/counters.hpp"
#include "search/dir_cache.hpp"
#include "search/file_access.hpp"
#include "search/group_order.hpp"
#include "search/link_limits.hpp"
#include "search/pairwise.hpp"
#include "search/replace.hpp"
#include "search/report_lines.hpp"
#include "sys/open_beneath.hpp"
#include "sys/signals.hpp"
#include "sys/threads.hpp"

namespace fyldra::search {

namespace {

// One distinct path of the group. A path given twice (repeated or nested
// targets) occurs twice in the group, but both occurrences are this one
// name: what a replacement does to it, both see, as they would through the
// file system.
struct Name {
  NodeId dir = 0;     // the directory of its first occurrence, to open it
  NameKey key;        // its directory's identity and the entry
  Identity identity;  // the file the name names now, as far as this run knows
  std::size_t occurrences = 0;
  std::uint32_t family = k_no_class;
  bool changed = false;  // no longer known to match its family
};

// A family: the occurrences whose files are identical (of one owner, group
// and mode), in group order, and how many of them currently name each
// inode. Once one inode is left, no pair of the family can produce a line.
struct Family {
  std::vector<std::size_t> members;
  std::size_t cursor = 0;  // members[0, cursor) stand before the current one
  std::unordered_map<std::uint64_t, std::size_t> per_inode;
  // The family's files that have all the names they may have, and whether
  // one of its names may still be owed the line that says so: once a round
  // of such a first file has told every name below it, its later rounds
  // have nothing to do until a name leaves it.
  std::unordered_map<std::uint64_t, bool> may_tell;

  void remove(std::uint64_t ino, std::size_t count) {
    auto found = per_inode.find(ino);
    if (found != per_inode.end() && (found->second -= count) == 0) {
      per_inode.erase(found);
    }
  }
  void move(std::uint64_t from, std::uint64_t to, std::size_t count) {
    remove(from, count);
    per_inode[to] += count;
    if (auto full = may_tell.find(from); full != may_tell.end()) {
      full->second = true;
    }
  }
};

struct InodeKeyHash {
  std::size_t operator()(const InodeKey& key) const {
    return std::hash<std::uint64_t>()(key.ino * 0x9E3779B97F4A7C15ULL ^
                                      key.dev);
  }
};

// One pair of a round: the second file's occurrence, then what was done.
struct Attempt {
  std::size_t member = 0;
  bool tried = false;  // false: skipped as one file, or not reached
  bool reached = false;
  bool silent = false;  // a name told before that the first file is full
  LinkOutcome outcome = LinkOutcome::one_file;
  std::uint64_t from_ino = 0;  // what the second name named before
  Identity now_second;
};

// Below this many replacements in one round, threads cost more than they
// save.
constexpr std::size_t k_parallel_round = 32;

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

// Where an occurrence of a name is reached: the directory of its own
// path, and that path's directory part for messages. Through a bind mount
// one name has two places, and links between places on two mounts fail
// as they do for the pair loop.
struct Place {
  NodeId dir = 0;
  std::string_view dir_path;  // a view of the group's paths
};

struct Round {
  const Name& first;
  const Place& first_place;
  std::vector<Name>& names;
  const std::vector<std::size_t>& name_of;
  const std::vector<Place>& places;
  std::vector<Attempt>& attempts;
  // The first file held for the whole round; none when it could not be
  // held as compared (it changed, or is open for writing).
  const HeldFile* first_held = nullptr;
  // Set once the first file has all the names it may have: the round's
  // later pairs try no more.
  std::atomic<bool>& first_full;
};

// The pair (first, the attempt's occurrence) as the pair loop meets it:
// skipped when the two names already name one file (an earlier pair of the
// round may have made them so), else replaced.
void attempt_pair(const Round& round, Attempt& a, DirCache& cache) {
  if (sys::stop_requested()) {
    return;
  }
  a.reached = true;
  Name& second = round.names[round.name_of[a.member]];
  if (second.changed || second.identity.ino == round.first.identity.ino) {
    return;
  }
  a.tried = true;
  a.from_ino = second.identity.ino;
  if (round.first_full.load(std::memory_order_relaxed)) {
    a.outcome = LinkOutcome::too_many_links;
    return;
  }
  const Place& place = round.places[a.member];
  const int first_dir = cache.get(round.first_place.dir);
  const int second_dir = cache.get(place.dir);
  if (first_dir < 0 || round.first_held == nullptr) {
    a.outcome = LinkOutcome::first_changed;
    return;
  }
  const NamedFile second_file{
      second_dir, second.key.entry.c_str(), second.identity, place.dir_path,
      second_dir >= 0 && cache.refuses_changes(place.dir)};
  HeldFile second_held;
  if (second_dir < 0 || !open_held(second_file, second_held) ||
      !take_lease(second_held)) {
    a.outcome = LinkOutcome::second_changed;
    return;
  }
  a.outcome = replace_with_link(
      NamedFile{first_dir, round.first.key.entry.c_str(), round.first.identity,
                round.first_place.dir_path},
      *round.first_held, second_file, second_held, a.now_second);
  if (a.outcome == LinkOutcome::too_many_links) {
    round.first_full = true;
  }
  if (a.outcome == LinkOutcome::one_file) {
    second.identity = round.first.identity;
  }
  if (a.outcome == LinkOutcome::linked || a.outcome == LinkOutcome::copied) {
    second.identity = a.now_second;
    // A copy made by an ordinary user is that user's: no longer of the
    // first file's owner, it pairs with nothing more in this round.
    second.changed = !same_access(a.now_second, round.first.identity);
  }
}

// Makes the replacements of one round, all with the same first file, in
// the pair loop's order within each directory. The second names of two
// directories are different names, so what happens to one cannot change
// what happens to the other; each directory is one task, and several
// threads take tasks so that their waits on the disk overlap. A name that
// occurs twice is thus only ever touched by one thread, in order. Outcomes
// are reported afterwards, in the pair loop's order.
// Plays attempts [0, count) of the round on several threads, a directory
// to a task; false, with nothing done, when they lie in one directory.
bool play_at_once(const Round& round, std::size_t count, DirCache& dirs,
                  const GroupLimits& limits) {
  std::vector<std::vector<std::size_t>> tasks;
  std::unordered_map<NodeId, std::size_t> task_of;
  for (std::size_t k = 0; k < count; ++k) {
    const Name& second = round.names[round.name_of[round.attempts[k].member]];
    auto [it, added] = task_of.emplace(second.dir, tasks.size());
    if (added) {
      tasks.emplace_back();
    }
    tasks[it->second].push_back(k);
  }
  if (tasks.size() < 2) {
    return false;
  }
  std::atomic<std::size_t> next{0};
  run_counted(
      std::min(limits.round_threads, tasks.size()), [&](bool on_caller) {
        DirCache cache(dirs.paths(), on_caller ? 1 : limits.round_thread_dirs);
        for (std::size_t t; (t = next++) < tasks.size();) {
          for (const std::size_t k : tasks[t]) {
            attempt_pair(round, round.attempts[k], on_caller ? dirs : cache);
          }
        }
      });
  return true;
}

void replace_round(const Round& round, DirCache& dirs,
                   const GroupLimits& limits) {
  // Where the first file may run out of names, the links must go to the
  // second names in the pair loop's order: only as many as it has room for
  // by its file system's word are made at once, the rest in order.
  std::size_t at_once = 0;
  if (limits.round_threads >= 2 && round.first_held != nullptr) {
    at_once =
        std::min(round.attempts.size(),
                 room_for_links(*round.first_held, round.first.identity.dev));
  }
  if (at_once < k_parallel_round ||
      !play_at_once(round, at_once, dirs, limits)) {
    at_once = 0;
  }
  for (std::size_t k = at_once; k < round.attempts.size(); ++k) {
    attempt_pair(round, round.attempts[k], dirs);
  }
}

// A name of the group opened: the file and its identity, or the errno of
// the failure (-1: not tried yet).
struct OpenedName {
  sys::Fd file;
  Identity identity;
  int error = -1;
};

void open_name(const Name& name, DirCache& dirs, OpenedName& out) {
  const int dir_fd = dirs.get(name.dir);
  if (dir_fd < 0 || name.key.entry.empty()) {
    out.error = ENOENT;
    return;
  }
  struct stat status {};
  out.error = open_regular(dir_fd, name.key.entry.c_str(), out.file, status);
  if (out.error == 0) {
    out.identity = identity_of(status);
  }
}

// From this many names on, a group's names are opened on several threads,
// a directory to a task, when all may stay open.
constexpr std::size_t k_parallel_opens = 512;

// Opens every name of the group and takes its status from the open file.
std::vector<OpenedName> open_names(const std::vector<Name>& names,
                                   DirCache& dirs, const GroupLimits& limits) {
  std::vector<OpenedName> opened(names.size());
  if (names.size() < k_parallel_opens || limits.compare_threads < 2 ||
      names.size() > limits.open_files) {
    for (std::size_t n = 0; n < names.size(); ++n) {
      open_name(names[n], dirs, opened[n]);
      // Beyond the budget the status is all that is kept.
      if (n >= limits.open_files) {
        opened[n].file = sys::Fd();
      }
    }
    return opened;
  }
  std::vector<std::vector<std::size_t>> tasks;
  std::unordered_map<NodeId, std::size_t> task_of;
  for (std::size_t n = 0; n < names.size(); ++n) {
    auto [it, added] = task_of.emplace(names[n].dir, tasks.size());
    if (added) {
      tasks.emplace_back();
    }
    tasks[it->second].push_back(n);
  }
  std::atomic<std::size_t> next{0};
  run_counted(std::min(limits.compare_threads, tasks.size()),
              [&](bool on_caller) {
                DirCache cache(dirs.paths(), 2);
                for (std::size_t t; (t = next++) < tasks.size();) {
                  for (const std::size_t n : tasks[t]) {
                    open_name(names[n], on_caller ? dirs : cache, opened[n]);
                  }
                }
              });
  return opened;
}

// What the pair loop reads of a group.
struct GroupView {
  const std::vector<std::string>& paths;
  const std::vector<present::KnownPath>& known;
  const std::vector<Name>& names;
  const std::vector<std::size_t>& name_of;
};

// A round of a dry run: its first member, its family and how many members
// of the family stand before it.
struct DryRound {
  std::size_t first = 0;
  const Family* family = nullptr;
  std::size_t before = 0;
};

// Reports of a dry run at most this many lines are made on one thread;
// longer ones a batch of rounds of about this many lines at a time.
constexpr std::size_t k_parallel_lines = 65536;

// The lines of one dry-run round, appended to `text`.
void format_dry_round(const GroupView& group, const DryRound& round,
                      const RunSettings& settings, std::string& text) {
  RoundLines lines(group.paths[round.first], settings);
  const std::uint64_t ino =
      group.names[group.name_of[round.first]].identity.ino;
  for (std::size_t k = round.before; k-- > 0;) {
    const std::size_t member = round.family->members[k];
    if (group.names[group.name_of[member]].identity.ino != ino) {
      lines.append_linked(group.known[member], text);
    }
  }
}

// The report of a dry run: every identical pair of two names of different
// files, in the pair loop's order. Nothing changes, so the rounds do not
// depend on each other: a long report is made on several threads, a batch
// of rounds at a time, and written in order.
void report_dry_run(const GroupView& group,
                    std::unordered_map<std::uint32_t, Family>& families,
                    const RunSettings& settings, GroupOutput& out,
                    std::size_t threads) {
  std::vector<DryRound> rounds;
  std::size_t total = 0;
  for (std::size_t i = group.paths.size(); i-- > 1;) {
    const std::uint32_t cls = group.names[group.name_of[i]].family;
    if (cls == k_no_class) {
      continue;
    }
    Family& family = families[cls];
    --family.cursor;
    if (family.per_inode.size() >= 2 && family.cursor > 0) {
      rounds.push_back(DryRound{i, &family, family.cursor});
      total += family.cursor;
    }
  }
  if (total < k_parallel_lines || threads < 2) {
    std::string text;
    for (const DryRound& round : rounds) {
      if (sys::stop_requested()) {
        return;
      }
      text.clear();
      format_dry_round(group, round, settings, text);
      out.report(text);
    }
    return;
  }
  for (std::size_t begin = 0; begin < rounds.size();) {
    std::size_t end = begin;
    for (std::size_t lines = 0;
         end < rounds.size() && (end == begin || lines < k_parallel_lines);
         ++end) {
      lines += rounds[end].before;
    }
    std::vector<std::string> texts(end - begin);
    std::atomic<std::size_t> next{begin};
    run_counted(threads, [&](bool) {
      for (std::size_t r; (r = next++) < end;) {
        format_dry_round(group, rounds[r], settings, texts[r - begin]);
      }
    });
    for (const std::string& text : texts) {
      if (sys::stop_requested()) {
        return;
      }
      out.report(text);
    }
    begin = end;
  }
}

// The group as the pair loop of a real run reads and changes it.
struct PairLoop {
  const std::vector<std::string>& paths;
  const std::vector<present::KnownPath>& known;
  std::vector<Name>& names;
  const std::vector<std::size_t>& name_of;
  const std::vector<Place>& places;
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

// Decides the pairs of the round whose first member is `i` (the family's
// cursor standing at it) and formats their lines; false when the round
// has nothing to do.
bool prepare_round(const PairLoop& loop, std::size_t i, Family& family,
                   RoundRecord& record) {
  const Name& first = loop.names[loop.name_of[i]];
  if (first.changed || family.per_inode.size() < 2) {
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
    const Name& second = loop.names[loop.name_of[family.members[k]]];
    if (second.changed || second.identity.ino == first.identity.ino) {
      continue;
    }
    Attempt a;
    a.member = family.members[k];
    if (record.first_full) {
      if (loop.limits.told(second.key, first_file)) {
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
  RoundLines lines(loop.paths[i], loop.settings);
  record.texts.reserve(record.attempts.size());
  for (const Attempt& a : record.attempts) {
    record.texts.push_back(lines.text(loop.known[a.member]));
    record.room += pair_line_size(record.texts.back());
  }
  return true;
}

// Makes the replacements of a prepared round, then brings the family up to
// date with what they did.
void play_round(const PairLoop& loop, Family& family, RoundRecord& record,
                DirCache& dirs, const GroupLimits& limits) {
  Name& first = loop.names[loop.name_of[record.first]];
  const InodeKey first_file{first.identity.dev, first.identity.ino};
  if (!record.first_full) {
    // The first file is held, and leased, for the whole round.
    HeldFile first_held;
    const Place& place = loop.places[record.first];
    const int first_dir = dirs.get(place.dir);
    const bool held = first_dir >= 0 &&
                      open_held(NamedFile{first_dir, first.key.entry.c_str(),
                                          first.identity, place.dir_path},
                                first_held) &&
                      take_lease(first_held);
    std::atomic<bool> full{false};
    try {
      replace_round(Round{first, place, loop.names, loop.name_of, loop.places,
                          record.attempts, held ? &first_held : nullptr, full},
                    dirs, limits);
    } catch (const std::bad_alloc&) {
      record.out_of_memory = true;
      sys::request_stop();
    }
  }
  for (const Attempt& a : record.attempts) {
    record.stopped = record.stopped || !a.reached;
  }
  if (record.out_of_memory || record.stopped) {
    return;
  }
  for (Attempt& a : record.attempts) {
    if (!a.tried) {
      continue;
    }
    Name& second = loop.names[loop.name_of[a.member]];
    switch (a.outcome) {
      case LinkOutcome::linked:
      case LinkOutcome::copied:
        family.move(a.from_ino, a.now_second.ino, second.occurrences);
        record.access_changed =
            record.access_changed || !same_access(a.now_second, first.identity);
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
        a.silent = !loop.limits.first_telling(second.key, first_file);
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

// Families with at most this many members all together are played at
// once; their lines wait for the end of the group.
constexpr std::size_t k_families_at_once_members = 65536;

// Plays the families of a group at once, each on one thread, round after
// round, when there are several of like size: their rounds touch names of
// their own only, so what each does cannot change what another does.
// Lines are then reported in the pair loop's order. Only for root, whose
// copies keep the owner and mode, so that no copy ever joins another
// family. False, with nothing done, when the group is not such a one.
bool play_families_at_once(const PairLoop& loop,
                           std::unordered_map<std::uint32_t, Family>& families,
                           DirCache& dirs, const GroupLimits& limits,
                           GroupOutput& out) {
  std::vector<Family*> active;
  std::size_t members = 0;
  std::size_t largest = 0;
  for (auto& [cls, family] : families) {
    if (family.per_inode.size() >= 2) {
      active.push_back(&family);
      members += family.members.size();
      largest = std::max(largest, family.members.size());
    }
  }
  // One family dominating is better served by its rounds' own threads.
  if (active.size() < 2 || largest * 2 > members ||
      members > k_families_at_once_members) {
    return false;
  }
  std::vector<std::vector<RoundRecord>> records(active.size());
  GroupLimits one_thread = limits;
  one_thread.round_threads = 1;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> out_of_memory{false};
  run_counted(
      std::min(limits.round_threads, active.size()), [&](bool on_caller) {
        DirCache cache(dirs.paths(), limits.round_thread_dirs);
        DirCache& use = on_caller ? dirs : cache;
        for (std::size_t f; (f = next++) < active.size();) {
          Family& family = *active[f];
          try {
            for (std::size_t p = family.members.size(); p-- > 1;) {
              family.cursor = p;
              RoundRecord record;
              if (!prepare_round(loop, family.members[p], family, record)) {
                continue;
              }
              play_round(loop, family, record, use, one_thread);
              const bool stop = record.out_of_memory || record.stopped ||
                                sys::stop_requested();
              records[f].push_back(std::move(record));
              if (stop) {
                break;
              }
            }
          } catch (const std::bad_alloc&) {
            out_of_memory = true;
            sys::request_stop();
          }
        }
      });
  // All rounds in the pair loop's order: first members from the last down.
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
  return true;
}

}  // namespace

void link_group(std::uint64_t size, const std::vector<NodeId>& members,
                const PathStore& store, const RunSettings& settings,
                GroupOutput& out, DirCache& dirs, const GroupLimits& limits) {
  std::vector<NodeId> ordered;
  {
    std::vector<std::string_view> last_names;
    last_names.reserve(members.size());
    for (const NodeId member : members) {
      last_names.push_back(store.name(member));
    }
    ordered.reserve(members.size());
    for (const std::size_t i : comparison_order(last_names)) {
      ordered.push_back(members[i]);
    }
  }
  // The full paths, for the report.
  std::vector<std::string> paths;
  paths.reserve(ordered.size());
  for (const NodeId member : ordered) {
    paths.push_back(store.path(member));
  }
  write_group_line(paths.size(), size, settings, out);

  // One name per distinct path, and one status query per name; the pair
  // loop below works from these and from what its own replacements did.
  // A name is a directory's entry: a directory reached through two paths
  // (a bind mount inside the set) holds one name under each entry, as it
  // does for the pair loop.
  std::vector<Name> names;
  std::vector<std::size_t> name_of(paths.size());
  {
    std::map<NameKey, std::size_t> index;
    std::unordered_map<NodeId, std::optional<InodeKey>> dir_ids;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      const NodeId dir = store.parent(ordered[i]);
      NameKey key;
      key.entry.assign(store.name(ordered[i]));
      auto [known_dir, first_seen] = dir_ids.try_emplace(dir);
      if (first_seen) {
        known_dir->second = dirs.identity(dir);
      }
      if (const std::optional<InodeKey>& id = known_dir->second) {
        key.dir_dev = id->dev;
        key.dir_ino = id->ino;
      } else {
        // Unreachable: a name of its own, which no open will find.
        key.dir_dev = UINT64_MAX;
        key.dir_ino = dir;
      }
      auto [it, added] = index.emplace(std::move(key), names.size());
      if (added) {
        Name& name = names.emplace_back();
        name.dir = dir;
        name.key = it->first;
      }
      name_of[i] = it->second;
      ++names[it->second].occurrences;
    }
  }
  std::vector<Place> places(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    std::string_view last;
    places[i].dir = store.parent(ordered[i]);
    sys::split_parent(paths[i], places[i].dir_path, last);
  }
  // Each name is opened once, its status taken from the open file; each
  // inode is then read once, through whichever of its names came first.
  // The files stay open for the reading while the budget lasts.
  std::vector<OpenedName> opened = open_names(names, dirs, limits);
  std::unordered_map<InodeKey, std::size_t, InodeKeyHash> candidate_of;
  std::vector<ContentCandidate> candidates;
  std::vector<std::size_t> name_candidate(names.size(), SIZE_MAX);
  std::size_t kept_open = 0;
  for (std::size_t n = 0; n < names.size(); ++n) {
    Name& name = names[n];
    OpenedName& one = opened[n];
    if (one.error == EMFILE || one.error == ENFILE) {
      // Out of descriptors: the kept files can be opened again later.
      for (ContentCandidate& candidate : candidates) {
        candidate.file = sys::Fd();
      }
      kept_open = 0;
      dirs.trim();
      open_name(name, dirs, one);
    }
    if (one.error != 0) {
      continue;
    }
    name.identity = one.identity;
    const InodeKey key{name.identity.dev, name.identity.ino};
    auto [it, added] = candidate_of.emplace(key, candidates.size());
    if (added) {
      ContentCandidate& candidate = candidates.emplace_back();
      candidate.dir = name.dir;
      candidate.name = name.key.entry.c_str();
      candidate.identity = name.identity;
      if (kept_open < limits.open_files) {
        candidate.file = std::move(one.file);
        ++kept_open;
      }
    } else if (candidates[it->second].identity != name.identity) {
      continue;  // changed between two status queries: leave it alone
    }
    one.file = sys::Fd();
    name_candidate[n] = it->second;
  }
  const std::vector<std::uint32_t> classes = classify_contents(
      candidates, dirs, limits.open_files, limits.compare_threads);
  if (sys::stop_requested()) {
    return;
  }

  std::unordered_map<std::uint32_t, Family> families;
  for (std::size_t n = 0; n < names.size(); ++n) {
    if (name_candidate[n] != SIZE_MAX) {
      names[n].family = classes[name_candidate[n]];
    }
  }
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const Name& name = names[name_of[i]];
    if (name.family == k_no_class) {
      continue;
    }
    Family& family = families[name.family];
    family.members.push_back(i);
    ++family.per_inode[name.identity.ino];
  }
  for (auto& [cls, family] : families) {
    family.cursor = family.members.size();
  }

  // A dry run changes nothing, so below verbosity 0, where it reports
  // nothing either, the pairs need not be gone through at all.
  if (settings.dry_run && settings.verbosity < 0) {
    return;
  }
  // What the pair texts need of each path, worked out once: a path stands
  // in many pairs.
  std::vector<present::KnownPath> known;
  known.reserve(paths.size());
  for (const std::string& path : paths) {
    known.push_back(present::known_path(path));
  }

  if (settings.dry_run) {
    report_dry_run(GroupView{paths, known, names, name_of}, families, settings,
                   out, limits.compare_threads);
    return;
  }

  LinkLimits link_limits;
  PairLoop loop{paths, known, names, name_of, places, settings, link_limits};
  if (limits.round_threads >= 2 && ::geteuid() == 0 &&
      play_families_at_once(loop, families, dirs, limits, out)) {
    return;
  }

  // The pair loop: first file i from the last member down, second file j
  // below it. Only pairs within one family can produce a line; a pair whose
  // two names already share an inode is skipped, as the same-file check of
  // each pair does.
  for (std::size_t i = paths.size(); i-- > 1;) {
    const std::uint32_t cls = names[name_of[i]].family;
    if (cls == k_no_class) {
      continue;
    }
    Family& family = families[cls];
    --family.cursor;
    RoundRecord record;
    if (!prepare_round(loop, i, family, record)) {
      continue;
    }
    out.reserve(record.room);
    play_round(loop, family, record, dirs, limits);
    write_round(loop, record, out);
    if (record.out_of_memory) {
      throw std::bad_alloc();
    }
    if (record.stopped) {
      return;  // a stop signal arrived
    }
    if (record.access_changed) {
      // A copy made by an ordinary user is that user's: it may now match
      // files of another family, which were never compared with it. The
      // rest of the group is played literally, from what is on disk now.
      link_pairs_literally(paths, i - 1, settings, link_limits, out);
      return;
    }
    if (sys::stop_requested()) {
      return;
    }
  }
}

}  // namespace fyldra::search
