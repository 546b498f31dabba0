// The files of a size group held open from their comparison until its
// names are replaced.
#include "search/engine/pinned_files.hpp"

#include <algorithm>

#include "search/tasks.hpp"
#include "search/tuning.hpp"

namespace fyldra::search::engine {

PinnedFiles::PinnedFiles(std::vector<std::pair<InodeKey, sys::Fd>> files)
    : m_files(std::move(files)) {
  std::sort(m_files.begin(), m_files.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
}

bool PinnedFiles::holds(const Identity& file) const {
  const InodeKey key = inode_key(file);
  const auto found = std::lower_bound(
      m_files.begin(), m_files.end(), key,
      [](const auto& held, const InodeKey& k) { return held.first < k; });
  return found != m_files.end() && found->first == key;
}

void PinnedFiles::close(std::size_t threads) {
  for_each_counted(m_files.size(), k_closes_a_task, threads,
                   [&](std::size_t i) { m_files[i].second = sys::Fd(); });
  m_files.clear();
}

}  // namespace fyldra::search::engine
