// Families: the occurrences of one size group whose files are identical,
// and how many of them name each inode as the rounds change them.
#include "search/engine/families.hpp"

#include <algorithm>

#include "search/tasks.hpp"
#include "search/tuning.hpp"

namespace fyldra::search::engine {

// Sorting puts equal inodes side by side, so one pass opens an entry at each change and counts
// into the last one: 7, 5, 7 gives (5, 1), (7, 2) and two distinct. The order also serves the
// binary search in `place`.
InodeTally::InodeTally(std::vector<std::uint64_t>& inos) {
  std::sort(inos.begin(), inos.end());
  for (std::size_t k = 0; k < inos.size(); ++k) {
    if (k == 0 || inos[k] != inos[k - 1]) {
      m_counts.emplace_back(inos[k], 0);
    }
    ++m_counts.back().second;
  }
  m_distinct = m_counts.size();
}

std::vector<std::pair<std::uint64_t, std::size_t>>::iterator InodeTally::place(
    std::uint64_t ino) {
  // The result may be the end or the entry of a larger inode, so callers compare `first` before
  // using it.
  return std::lower_bound(
      m_counts.begin(), m_counts.end(), ino,
      [](const auto& entry, std::uint64_t key) { return entry.first < key; });
}

void InodeTally::add(std::uint64_t ino, std::size_t count) {
  auto at = place(ino);
  if (at == m_counts.end() || at->first != ino) {
    // A copy's new inode.
    at = m_counts.emplace(at, ino, 0);
  }
  // An entry may stand with no names left, so the inode becomes distinct again only when its count
  // leaves zero.
  if (at->second == 0 && count > 0) {
    ++m_distinct;
  }
  at->second += count;
}

void InodeTally::remove(std::uint64_t ino, std::size_t count) {
  const auto at = place(ino);
  if (at == m_counts.end() || at->first != ino || at->second == 0) {
    return;
  }
  // Capped at what is left, as the unsigned count would wrap: taking 5 from 3 leaves 0.
  at->second -= std::min(count, at->second);
  if (at->second == 0) {
    --m_distinct;
  }
}

void Family::remove(std::uint64_t ino, std::size_t count) {
  per_inode.remove(ino, count);
}

// `count` is added to `to` in full even where `from` had fewer, so it must not exceed the
// occurrences that name `from`.
void Family::move(std::uint64_t from, std::uint64_t to, std::size_t count) {
  remove(from, count);
  per_inode.add(to, count);
  if (auto full = may_tell.find(from); full != may_tell.end()) {
    full->second = true;
  }
}

Families join_families(Group& group,
                       const std::vector<FamilyId>& family_of_candidate,
                       std::size_t threads) {
  for (Name& name : group.names) {
    if (name.candidate != k_no_candidate) {
      name.family = family_of_candidate[name.candidate];
    }
  }
  // One more than the highest id, so that every id is a valid index: ids 0 and 2 give three
  // families, the second empty.
  FamilyId count = 0;
  for (const FamilyId id : family_of_candidate) {
    if (id != k_no_family) {
      count = std::max<FamilyId>(count, id + 1);
    }
  }
  // Each family's members in one allocation, counted first.
  std::vector<std::size_t> sizes(count);
  for (std::size_t i = 0; i < group.paths.size(); ++i) {
    if (const FamilyId id = group.name(i).family; id != k_no_family) {
      ++sizes[id];
    }
  }
  Families families(count);
  for (FamilyId id = 0; id < count; ++id) {
    families[id].members.reserve(sizes[id]);
  }
  // Walking upwards leaves each `members` ascending, which the cursor in `for_each_round` relies
  // on.
  for (std::size_t i = 0; i < group.paths.size(); ++i) {
    if (const FamilyId id = group.name(i).family; id != k_no_family) {
      families[id].members.push_back(i);
    }
  }
  for_each_counted(families.size(), k_families_a_task, threads,
                   [&](std::size_t id) {
                     Family& family = families[id];
                     // Reused between families on a thread; each call writes to its own family
                     // alone, so no lock is needed.
                     thread_local std::vector<std::uint64_t> inos;
                     inos.clear();
                     for (const std::size_t member : family.members) {
                       inos.push_back(group.name(member).identity.ino);
                     }
                     family.per_inode = InodeTally(inos);
                     family.cursor = family.members.size();
                   });
  return families;
}

void for_each_round(const Group& group, Families& families,
                    const std::function<bool(std::size_t, Family&)>& round) {
  // Compared before the decrement, so the last `i` is 1, and a group of no or one path has no
  // round.
  for (std::size_t i = group.paths.size(); i-- > 1;) {
    const FamilyId id = group.name(i).family;
    if (id == k_no_family) {
      continue;
    }
    Family& family = families[id];
    // With members 1, 4, 6 the cursor goes from 3 to 2 at path 6, where members[2] is 6. It is not
    // reset here, so a walk needs the cursors as `join_families` left them.
    --family.cursor;
    if (!round(i, family)) {
      return;
    }
  }
}

}  // namespace fyldra::search::engine
