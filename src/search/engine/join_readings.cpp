// What the join rule asks of files besides their contents, read in the
// visit that read their contents whole.
#include "search/engine/join_readings.hpp"

#include "search/join_rule.hpp"

namespace fyldra::search::engine {

void JoinReadings::read(std::size_t member, int fd, std::uint64_t size) {
  std::string attributes;
  const bool joins = reads_as_long_as_said(fd, size, size) &&
                     read_join_attributes(fd, attributes);
  if (joins && !attributes.empty()) {
    const std::lock_guard<std::mutex> hold(m_mutex);
    m_attributes[member] = std::move(attributes);
  }
  m_state[member] = joins ? k_joins : k_joins_not;
}

bool JoinReadings::taken(std::size_t member, bool& joins,
                         std::string& attributes) {
  if (m_state[member] == k_unread) {
    return false;
  }
  joins = m_state[member] == k_joins;
  const auto found = m_attributes.find(member);
  if (found != m_attributes.end()) {
    attributes = std::move(found->second);
    m_attributes.erase(found);
  } else {
    attributes.clear();
  }
  return true;
}

}  // namespace fyldra::search::engine
