// How many members the size groups linked at once may hold together.
#include "search/engine/groups_in_flight.hpp"

#include "sys/task_runner.hpp"

namespace fyldra::search::engine {

GroupsInFlight::GroupsInFlight(std::size_t groups, std::size_t budget)
    : m_budget(budget), m_done(groups, false) {}

void GroupsInFlight::start(std::size_t index, std::size_t members) {
  // The first group not done may be the one the output waits for: groups
  // after it may be waiting to write. It is the one group that may hold
  // more than the budget: two such at once would hold twice as much.
  const auto may_start = [&] {
    return m_members + members <= m_budget || index == m_first_not_done;
  };
  std::unique_lock lock(m_mutex);
  if (!may_start()) {
    // Meanwhile another thread helps the groups in flight.
    const sys::TaskParked parked;
    m_changed.wait(lock, may_start);
  }
  m_members += members;
}

void GroupsInFlight::finish(std::size_t index, std::size_t members) {
  {
    std::unique_lock lock(m_mutex);
    m_members -= members;
    m_done[index] = true;
    while (m_first_not_done < m_done.size() && m_done[m_first_not_done]) {
      ++m_first_not_done;
    }
  }
  m_changed.notify_all();
}

std::size_t GroupsInFlight::members() const {
  std::unique_lock lock(m_mutex);
  return m_members;
}

}  // namespace fyldra::search::engine
