// The reads of a set's size groups asked of a disk that seeks in the order
// their data lies there, across the groups: one submitter at a time asks
// ahead, and each group waits until what it reads was asked for.
#include "search/engine/sweep.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <functional>
#include <tuple>

#include "search/engine/block_hash.hpp"
#include "search/engine/disk_kind.hpp"
#include "search/file_access.hpp"
#include "search/tasks.hpp"
#include "search/tuning.hpp"
#include "sys/extents.hpp"
#include "sys/fd.hpp"
#include "sys/page_cache.hpp"
#include "sys/signals.hpp"

namespace fyldra::search::engine {

namespace {

// The bytes a sweep may ask for ahead of the groups that read them.
std::uint64_t sweep_budget(const RunSettings& settings) {
  if (settings.sweep_bytes != 0) {
    return settings.sweep_bytes;
  }
  return std::clamp(sys::available_memory().value_or(0) / k_sweep_memory_share,
                    k_least_sweep_bytes, k_most_sweep_bytes);
}

// Whether a group of `members` files of `size` bytes is swept at all: a
// group of more members than a window may place is read as it reads itself.
bool sweepable(const walk::SizeGroup& group) {
  return group.size > 0 && group.members.size() >= 2 &&
         group.members.size() <= k_swept_members;
}

// Whether all of a group's bytes may be asked for at once within `half` of
// the budget: else its middles are read in rounds.
bool fits(const walk::SizeGroup& group, std::uint64_t half) {
  return group.size <= half / group.members.size();
}

// Opens the file of `node` for a hint; false when it cannot be opened as a
// regular file.
bool open_for_hint(const walk::PathStore& paths, walk::NodeId node,
                   sys::Fd& file) {
  struct stat status {};
  return open_regular_path(paths.path(node), file, status) == 0;
}

// Reads the first piece of bytes [`from`, `from` + `length`) of the open
// `fd`, the first of a pass, before the pass asks for more: a pass begins
// behind where the disk's head is, and the disk, given the pass's first
// requests at once, would take the nearest first, the last of them, and
// go back from one to the other. Its last byte is waited for: the first
// may be in memory already, read with an earlier block.
void lead_there(int fd, std::uint64_t from, std::uint64_t length) {
  const std::uint64_t piece = std::min(length, k_lead_piece);
  if (piece > 0) {
    sys::read_ahead(fd, from, piece);
    sys::wait_for(fd, from + piece - 1);
  }
}

}  // namespace

Sweep::Sweep(const walk::SizeMap& groups, const walk::PathStore& paths,
             const RunSettings& settings, const ResourcePlan& plan)
    : m_groups(groups),
      m_paths(paths),
      m_plan(plan),
      m_budget(sweep_budget(settings)),
      m_mode(settings.read_order == ReadOrder::by_disk ? Mode::by_disk
                                                       : Mode::undecided),
      m_swept(groups.size()),
      m_done(groups.size()),
      m_probes(spread_members(groups)) {
  for (std::size_t g = 0; g < groups.size(); ++g) {
    m_swept[g] = static_cast<char>(sweepable(groups[g]));
  }
}

bool Sweep::wait_for_reads(std::size_t group, const CandidateFiles& files,
                           const std::vector<std::vector<std::size_t>>& sets) {
  if (m_by_group) {
    return false;
  }
  std::unique_lock lock(m_mutex);
  for (;;) {
    if (sys::stop_requested()) {
      return false;  // nothing more is asked for
    }
    if (m_mode == Mode::undecided) {
      m_mode = Mode::deciding;
      unlocked(lock, [&] { decide(files, sets); });
      if (m_mode == Mode::undecided) {
        return false;  // nothing to tell by: the next group tries
      }
      continue;
    }
    if (m_mode == Mode::deciding) {
      m_changed.wait(lock);
      continue;
    }
    if (m_mode == Mode::by_group) {
      return false;
    }
    const Coverage now = coverage(group);
    if (now != Coverage::not_yet) {
      return now == Coverage::swept;
    }
    if (m_phase == Phase::placing && m_place_next < m_found.size()) {
      // Every thread that waits helps to place the window's files.
      const std::size_t from = m_place_next;
      const std::size_t to = std::min(m_found.size(), from + k_placed_a_task);
      m_place_next = to;
      unlocked(lock, [&] { place(from, to); });
      m_placed += to - from;
      if (m_placed == m_found.size()) {
        m_phase = Phase::ordering;
        unlocked(lock, [&] { order_window(); });
        m_phase = Phase::first_pass;
      }
      continue;
    }
    if (!m_asking && may_advance()) {
      m_asking = true;
      const Phase phase = m_phase;
      unlocked(lock, [&] { advance(phase); });
      m_asking = false;
      continue;
    }
    m_changed.wait(lock);
  }
}

void Sweep::unlocked(std::unique_lock<std::mutex>& lock,
                     const std::function<void()>& work) {
  lock.unlock();
  try {
    work();
  } catch (...) {
    // Out of memory: the groups read for themselves from now on, none
    // waiting for the sweep any more (nor for the asking that failed).
    lock.lock();
    m_mode = Mode::by_group;
    m_by_group = true;
    m_changed.notify_all();
    throw;
  }
  lock.lock();
  m_changed.notify_all();
}

void Sweep::decide(const CandidateFiles& files,
                   const std::vector<std::vector<std::size_t>>& sets) {
  std::vector<std::vector<MemberFile>> members(sets.size());
  for (std::size_t s = 0; s < sets.size(); ++s) {
    for (const std::size_t k : sets[s]) {
      members[s].push_back(MemberFile{files.fd(k), files.size_of(k)});
    }
  }
  const std::optional<bool> seeks =
      reads_wait_for_seeks(members, m_probes, m_paths);
  const std::lock_guard lock(m_mutex);
  m_mode = !seeks ? Mode::undecided : *seeks ? Mode::by_disk : Mode::by_group;
  m_by_group = m_mode == Mode::by_group;
}

Sweep::Coverage Sweep::coverage(std::size_t group) const {
  if (m_swept[group] == 0) {
    return Coverage::not_swept;
  }
  if (group < m_begin) {
    return Coverage::swept;  // its window is done
  }
  if (group >= m_end) {
    return Coverage::not_yet;
  }
  // The turns are read only once the window is in order.
  switch (m_phase) {
    case Phase::first_pass: {
      const Turn& turn = m_turns[group - m_begin];
      return !turn.large && m_first_asked >= turn.first_asked
                 ? Coverage::swept
                 : Coverage::not_yet;
    }
    case Phase::second_pass: {
      const Turn& turn = m_turns[group - m_begin];
      return !turn.large || m_second_asked >= turn.rests_asked
                 ? Coverage::swept
                 : Coverage::not_yet;
    }
    case Phase::done:
      return Coverage::swept;
    default:
      return Coverage::not_yet;
  }
}

bool Sweep::may_advance() const {
  switch (m_phase) {
    case Phase::first_pass:
    case Phase::second_pass:
      return true;
    case Phase::none:
    case Phase::done:
      // A window begins once half the room is free again, or at once when
      // the groups before it are all done: the first group not done never
      // waits for room.
      return m_next_group < m_groups.size() &&
             (m_held <= m_budget / 2 || m_first_not_done >= m_next_group);
    default:
      return false;
  }
}

std::uint64_t Sweep::bound(std::size_t group) const {
  const walk::SizeGroup& of = m_groups[group];
  const std::uint64_t members = of.members.size();
  return fits(of, m_budget / 2)
             ? members * of.size
             : members * std::min<std::uint64_t>(of.size, 2 * k_end_block);
}

void Sweep::plan_window() {
  const std::uint64_t half = m_budget / 2;
  m_begin = m_next_group;
  std::size_t end = m_begin;
  std::uint64_t bytes = 0;
  std::size_t members = 0;
  for (; end < m_groups.size(); ++end) {
    const walk::SizeGroup& group = m_groups[end];
    if (m_done[end] != 0) {
      m_swept[end] = 0;  // done without waiting: nothing to read
    }
    if (m_swept[end] == 0) {
      continue;
    }
    const std::uint64_t more = bound(end);
    if (members > 0 && (bytes + more > half ||
                        members + group.members.size() > k_swept_members)) {
      break;
    }
    bytes += more;
    members += group.members.size();
  }
  m_end = end;
  m_next_group = end;
  m_held += bytes;
  m_turns.assign(m_end - m_begin, Turn{});
  m_found.clear();
  m_found.reserve(members);
  for (std::size_t g = m_begin; g < m_end; ++g) {
    if (m_swept[g] == 0) {
      continue;
    }
    const walk::SizeGroup& group = m_groups[g];
    Turn& turn = m_turns[g - m_begin];
    if (fits(group, half)) {
      turn.large = group.size > k_swept_whole_up_to;
    } else {
      // The whole middle at most, where it is shorter than the least round.
      const Layout layout(group.size);
      const std::uint64_t most = std::max<std::uint64_t>(layout.middle(), 1);
      turn.round = std::clamp<std::uint64_t>(
          half / group.members.size(),
          std::min<std::uint64_t>(k_least_round, most), most);
    }
    for (const walk::NodeId node : group.members) {
      Found found;
      found.node = node;
      found.group = static_cast<std::uint32_t>(g);
      m_found.push_back(found);
    }
  }
  m_window.clear();
  m_second.clear();
  m_heads.clear();
  m_set_sizes.clear();
  m_place_next = 0;
  m_placed = 0;
  m_first_asked = 0;
  m_second_asked = 0;
  m_phase = m_found.empty() ? Phase::done : Phase::placing;
}

void Sweep::place(std::size_t from, std::size_t to) {
  for (std::size_t k = from; k < to; ++k) {
    Found& found = m_found[k];
    sys::Fd file;
    struct stat status {};
    if (open_regular_path(m_paths.path(found.node), file, status) != 0) {
      continue;
    }
    found.opened = true;
    const Identity identity = identity_of(status);
    found.dev = identity.dev;
    found.ino = identity.ino;
    found.key = join_key(identity);
    const std::optional<std::uint64_t> where = sys::first_extent(file.get());
    found.known = where.has_value();
    found.where = where.value_or(found.ino);
  }
}

void Sweep::order_window() {
  const auto join = [](const Found& f) { return f.key; };
  std::vector<Placed> placed;
  std::map<std::size_t, Rounds> rounds;
  for (std::size_t i = 0; i < m_found.size();) {
    const std::uint32_t group = m_found[i].group;
    std::size_t j = i;
    while (j < m_found.size() && m_found[j].group == group) {
      ++j;
    }
    const auto begin = m_found.begin() + static_cast<std::ptrdiff_t>(i);
    const auto end = m_found.begin() + static_cast<std::ptrdiff_t>(j);
    // Files that cannot be opened last; then by what the join rule asks
    // of their status, as the engine's sets are, and by inode.
    std::sort(begin, end, [&](const Found& a, const Found& b) {
      return std::tuple(!a.opened, join(a), a.dev, a.ino) <
             std::tuple(!b.opened, join(b), b.dev, b.ino);
    });
    for (std::size_t a = i; a < j && m_found[a].opened;) {
      std::size_t b = a;
      std::vector<std::size_t> distinct;
      while (b < j && m_found[b].opened &&
             join(m_found[b]) == join(m_found[a])) {
        if (distinct.empty() ||
            m_found[distinct.back()].dev != m_found[b].dev ||
            m_found[distinct.back()].ino != m_found[b].ino) {
          distinct.push_back(b);
        }
        ++b;
      }
      if (distinct.size() >= 2) {
        const auto set = static_cast<std::uint32_t>(m_set_sizes.size());
        m_set_sizes.push_back(static_cast<std::uint32_t>(distinct.size()));
        for (const std::size_t d : distinct) {
          const Found& found = m_found[d];
          placed.push_back(
              Placed{found.where, found.node, group, set, found.known});
        }
      }
      a = b;
    }
    i = j;
  }
  // The disk's order: the files whose place is known by it, then the
  // others by inode number, which follows it loosely.
  std::stable_sort(
      placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
        return std::tuple(!a.known, a.where) < std::tuple(!b.known, b.where);
      });
  for (std::size_t k = 0; k < placed.size(); ++k) {
    Turn& turn = m_turns[placed[k].group - m_begin];
    turn.first_asked = static_cast<std::uint32_t>(k + 1);
    if (turn.round != 0) {
      Rounds& of = rounds[placed[k].group];
      of.length = turn.round;
      of.members.push_back(placed[k]);
    }
  }
  m_window = std::move(placed);
  m_found = {};
  m_runs.assign(m_set_sizes.size(), SetRun{});
  const std::lock_guard lock(m_mutex);
  m_rounds.merge(rounds);
}

void Sweep::advance(Phase phase) {
  if (phase == Phase::none || phase == Phase::done) {
    const std::lock_guard lock(m_mutex);
    plan_window();
    return;
  }
  if (phase == Phase::first_pass) {
    std::size_t k = m_first_asked;
    const std::size_t to = std::min(m_window.size(), k + k_asked_a_turn);
    // A turn ends after a file whose first block was waited for: the
    // groups see at once what came before it.
    while (k < to) {
      const bool waited = ask_first(k, k == 0);
      ++k;
      if (waited) {
        break;
      }
    }
    if (k == m_window.size()) {
      // The first blocks of the files asked for whole on a guess, still
      // to be looked at.
      for (SetRun& run : m_runs) {
        if (run.guessed) {
          (void)tied_head(run.last);
        }
      }
    }
    const std::lock_guard lock(m_mutex);
    m_first_asked = k;
    if (k == m_window.size()) {
      for (std::size_t p = 0; p < m_window.size(); ++p) {
        const Placed& placed = m_window[p];
        if (placed.rest || placed.tail) {
          m_second.push_back(static_cast<std::uint32_t>(p));
          m_turns[placed.group - m_begin].rests_asked =
              static_cast<std::uint32_t>(m_second.size());
        }
      }
      m_phase = m_second.empty() ? Phase::done : Phase::second_pass;
    }
    return;
  }
  std::size_t k = m_second_asked;
  const std::size_t to = std::min(m_second.size(), k + k_asked_a_turn);
  for (; k < to; ++k) {
    ask_second(m_window[m_second[k]], k == 0);
  }
  const std::lock_guard lock(m_mutex);
  m_second_asked = k;
  if (k == m_second.size()) {
    m_phase = Phase::done;
  }
}

bool Sweep::ask_first(std::size_t k, bool leads) {
  Placed& placed = m_window[k];
  const std::uint64_t size = m_groups[placed.group].size;
  const Turn& turn = m_turns[placed.group - m_begin];
  sys::Fd file;
  if (!open_for_hint(m_paths, placed.node, file)) {
    return false;
  }
  const Layout layout(size);
  if (!turn.large) {
    // A short file whole; in a group read in rounds, its ends.
    if (leads) {
      lead_there(file.get(), 0, size);
    }
    if (turn.round == 0 || layout.middle() == 0) {
      sys::read_ahead(file.get(), 0, size);
      placed.whole = true;
    } else {
      sys::read_ahead(file.get(), 0, layout.head_end);
      sys::read_ahead(file.get(), layout.tail_from,
                      layout.size - layout.tail_from);
    }
    return false;
  }
  // A large file. Where the one before it in its set was like an earlier
  // one, most files of the set are alike: it is asked for whole at once,
  // and its first block looked at when the next one is.
  SetRun& run = m_runs[placed.set];
  if (run.guessed) {
    run.tied = tied_head(run.last);
    run.guessed = false;
  }
  if (run.tied) {
    sys::read_ahead(file.get(), 0, size);
    placed.whole = true;
    run = SetRun{static_cast<std::uint32_t>(k), true, true};
    return false;
  }
  // Else its first block is read now, behind what was asked before it, so
  // that a file like an earlier one of its set is read on through in the
  // same pass.
  const bool tied = tied_head(k);
  if (tied) {
    sys::read_ahead(file.get(), layout.head_end, size - layout.head_end);
    placed.whole = true;
  }
  run = SetRun{static_cast<std::uint32_t>(k), false, tied};
  // The engine hashes both ends of every file of a large set.
  if (!placed.whole &&
      worth_tasks(m_set_sizes[placed.set], k_files_a_task, m_plan.threads)) {
    placed.tail = true;
  }
  return true;
}

bool Sweep::tied_head(std::size_t k) {
  sys::Fd file;
  std::array<char, k_end_block> head{};
  if (!open_for_hint(m_paths, m_window[k].node, file) ||
      ::pread(file.get(), head.data(), head.size(), 0) !=
          static_cast<ssize_t>(head.size())) {
    return false;
  }
  const auto [first, fresh] = m_heads.emplace(
      std::pair(m_window[k].set, block_hash(head.data(), head.size())),
      static_cast<std::uint32_t>(k));
  if (fresh) {
    return false;
  }
  // The earlier file is read on through in the second pass.
  Placed& earlier = m_window[first->second];
  earlier.rest = !earlier.whole;
  return true;
}

void Sweep::ask_second(const Placed& placed, bool leads) {
  sys::Fd file;
  if (!open_for_hint(m_paths, placed.node, file)) {
    return;
  }
  const Layout layout(m_groups[placed.group].size);
  const std::uint64_t from = placed.rest ? layout.head_end : layout.tail_from;
  if (leads) {
    lead_there(file.get(), from, layout.size - from);
  }
  sys::read_ahead(file.get(), from, layout.size - from);
}

std::uint64_t Sweep::round_length(std::size_t group) const {
  const std::lock_guard lock(m_mutex);
  const auto found = m_rounds.find(group);
  return found == m_rounds.end() ? 0 : found->second.length;
}

void Sweep::wait_for_round(std::size_t group, std::size_t round) {
  std::unique_lock lock(m_mutex);
  const auto found = m_rounds.find(group);
  if (found == m_rounds.end()) {
    return;
  }
  Rounds& rounds = found->second;
  // The rounds before the last one are read: their room is free again.
  for (std::size_t r = 0; r + 1 < round && r < rounds.bytes.size(); ++r) {
    m_held -= rounds.bytes[r];
    rounds.bytes[r] = 0;
  }
  m_changed.notify_all();
  const Layout layout(m_groups[group].size);
  const std::uint64_t count =
      (layout.middle() + rounds.length - 1) / rounds.length;
  const auto room_for_next = [&] {
    const std::uint64_t next =
        std::min(rounds.length,
                 layout.middle() -
                     std::min(layout.middle(), rounds.asked * rounds.length)) *
        rounds.members.size();
    return m_held + next <= m_budget || group == m_first_not_done;
  };
  while (rounds.asked <= round && rounds.asked < count) {
    if (m_by_group || sys::stop_requested()) {
      return;
    }
    if (!m_asking && room_for_next()) {
      ask_round(group, rounds, lock);
    } else {
      m_changed.wait(lock);
    }
  }
  // One round ahead, so that the disk reads it while this one is compared.
  if (rounds.asked == round + 1 && rounds.asked < count && !m_asking &&
      !m_by_group &&
      m_held + rounds.length * rounds.members.size() <= m_budget) {
    ask_round(group, rounds, lock);
  }
}

void Sweep::ask_round(std::size_t group, Rounds& rounds,
                      std::unique_lock<std::mutex>& lock) {
  const Layout layout(m_groups[group].size);
  const std::uint64_t from = layout.head_end + rounds.asked * rounds.length;
  const std::uint64_t to = std::min(layout.tail_from, from + rounds.length);
  const std::uint64_t bytes = (to - from) * rounds.members.size();
  m_asking = true;
  m_held += bytes;
  rounds.bytes.push_back(bytes);
  ++rounds.asked;
  unlocked(lock, [&] {
    bool first = true;
    for (const Placed& member : rounds.members) {
      sys::Fd file;
      if (open_for_hint(m_paths, member.node, file)) {
        if (first) {
          lead_there(file.get(), from, to - from);
        }
        sys::read_ahead(file.get(), from, to - from);
        first = false;
      }
    }
  });
  m_asking = false;
}

void Sweep::finish(std::size_t group) {
  if (m_by_group) {
    return;  // nothing was asked, nor will be
  }
  {
    const std::lock_guard lock(m_mutex);
    if (m_swept[group] != 0 && group < m_next_group) {
      m_held -= bound(group);
    }
    const auto found = m_rounds.find(group);
    if (found != m_rounds.end()) {
      for (const std::uint64_t bytes : found->second.bytes) {
        m_held -= bytes;
      }
      m_rounds.erase(found);
    }
    m_done[group] = 1;
    while (m_first_not_done < m_done.size() && m_done[m_first_not_done] != 0) {
      ++m_first_not_done;
    }
  }
  m_changed.notify_all();
}

}  // namespace fyldra::search::engine
