// Files that have all the names their file system allows, and the second
// names already told so.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <tuple>

#include "search/file_access.hpp"

namespace fyldra::search {

// What one size group has met of link limits. Once a first file has no
// room for another name, no later pair tries to give it one, and a second
// name is told so once for each such file. Safe to use from several
// threads.
class LinkLimits {
 public:
  bool is_full(const InodeKey& file) const {
    if (!m_any.load(std::memory_order_acquire)) {
      return false;
    }
    const std::lock_guard lock(m_mutex);
    return m_full.count(file) != 0;
  }

  void mark_full(const InodeKey& file) {
    const std::lock_guard lock(m_mutex);
    m_full.insert(file);
    m_any.store(true, std::memory_order_release);
  }

  // True the first time `name` is told that `file` is full.
  bool first_telling(const NameKey& name, const InodeKey& file) {
    const std::lock_guard lock(m_mutex);
    return m_told.emplace(name, file).second;
  }

  // Whether `name` was told that `file` is full.
  bool told(const NameKey& name, const InodeKey& file) const {
    const std::lock_guard lock(m_mutex);
    return m_told.count(std::pair(name, file)) != 0;
  }

 private:
  mutable std::mutex m_mutex;
  std::atomic<bool> m_any{false};
  std::set<InodeKey> m_full;
  std::set<std::pair<NameKey, InodeKey>> m_told;
};

}  // namespace fyldra::search
