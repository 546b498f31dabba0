// How many members the size groups linked at once may hold together.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace fyldra::search::engine {

// The members of the size groups being linked at once, within a budget: a
// group's names, paths and files are held while it is linked, so that
// many large groups at once would hold memory by the thread. A group waits
// to start while the groups in flight would hold too many with it; the
// first group not yet done always starts, so that the output, kept in
// group order, always moves, and it alone may go beyond the budget.
class GroupsInFlight {
 public:
  GroupsInFlight(std::size_t groups, std::size_t budget);

  // Waits until group `index`, of `members`, may start, and counts it in.
  void start(std::size_t index, std::size_t members);
  // Group `index`, of `members`, is done.
  void finish(std::size_t index, std::size_t members);

  // The members of the groups in flight, for tests.
  std::size_t members() const;

 private:
  std::size_t m_budget;
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<bool> m_done;
  std::size_t m_first_not_done = 0;
  std::size_t m_members = 0;
};

// One group among those in flight, from its start until it goes, whatever
// happens meanwhile: the groups after it may be waiting for its members.
class GroupInFlight {
 public:
  GroupInFlight(GroupsInFlight& groups, std::size_t index, std::size_t members)
      : m_groups(groups), m_index(index), m_members(members) {
    m_groups.start(index, members);
  }
  ~GroupInFlight() { m_groups.finish(m_index, m_members); }
  GroupInFlight(const GroupInFlight&) = delete;
  GroupInFlight& operator=(const GroupInFlight&) = delete;

 private:
  GroupsInFlight& m_groups;
  std::size_t m_index;
  std::size_t m_members;
};

}  // namespace fyldra::search::engine
