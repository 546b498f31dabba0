// The files of a size group held open from their comparison until its
// names are replaced.
#include "search/engine/pinned_files.hpp"

#include <algorithm>

#include "search/tasks.hpp"
#include "search/tuning.hpp"

namespace fyldra::search::engine {

PinnedFiles::PinnedFiles(std::vector<std::pair<InodeKey, sys::Fd>> files) {
  // Sorting the pairs before splitting them keeps each key and its descriptor at one index, and
  // gives `slot` the order its binary search needs.
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  m_keys.reserve(files.size());
  m_files.reserve(files.size());
  for (auto& [key, file] : files) {
    m_keys.push_back(key);
    m_files.push_back(std::move(file));
  }
  // The array form of make_unique zeroes the flags, so every slot starts as held.
  m_gone = std::make_unique<std::atomic<bool>[]>(files.size());
}

// With inodes 3, 7 and 9 of one device held, 7 gives slot 1; 8 stops at 9, differs, and gives 3,
// the size.
std::size_t PinnedFiles::slot(const Identity& file) const {
  const InodeKey key = inode_key(file);
  const auto found = std::lower_bound(m_keys.begin(), m_keys.end(), key);
  return found != m_keys.end() && *found == key
             ? static_cast<std::size_t>(found - m_keys.begin())
             : m_keys.size();
}

bool PinnedFiles::holds(const Identity& file) const {
  const std::size_t i = slot(file);
  return i < m_keys.size() && !m_gone[i].load();
}

void PinnedFiles::let_go(const Identity& file) {
  const std::size_t i = slot(file);
  if (i < m_keys.size() && !m_gone[i].exchange(true)) {
    // The key stays, so other slots keep their indexes and `size` still counts this one.
    m_files[i] = sys::Fd();
  }
}

// Must not overlap `holds` or `let_go`: it resets descriptors without consulting `m_gone`.
void PinnedFiles::close(std::size_t threads) {
  for_each_counted(m_files.size(), k_closes_a_task, threads,
                   [&](std::size_t i) { m_files[i] = sys::Fd(); });
  // With no keys left, `holds` returns false before it would index the null `m_gone`.
  m_keys.clear();
  m_files.clear();
  m_gone.reset();
}

}  // namespace fyldra::search::engine
