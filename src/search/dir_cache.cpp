// Directories kept open by path, so that files are reached relative to them.
#include "search/dir_cache.hpp"

#include <fcntl.h>

#include <cerrno>

#include "sys/file_attributes.hpp"
#include "sys/open_beneath.hpp"

namespace fyldra::search {

// A hit gets the next clock value, so stamps are unique and get() and trim() can rank entries by
// last_use alone.
DirCache::Entry* DirCache::find(std::string_view path) {
  auto found = m_entries.find(std::string(path));
  if (found == m_entries.end()) {
    return nullptr;
  }
  found->second.last_use = ++m_clock;
  return &found->second;
}

int DirCache::get(std::string_view path) {
  if (Entry* entry = find(path)) {
    return entry->fd.get();
  }
  sys::Fd fd;
  int error = sys::open_dir_no_symlinks(path, O_PATH, fd);
  // With a single entry a retry is pointless, since trim() keeps the newest and would free
  // nothing.
  if ((error == EMFILE || error == ENFILE) && m_entries.size() > 1) {
    trim();
    error = sys::open_dir_no_symlinks(path, O_PATH, fd);
  }
  if (error != 0) {
    return -1;
  }
  // Evicting only after the open succeeded means a failed path costs no entry. With capacity 2 and
  // stamps 5 and 7, the entry stamped 5 goes.
  if (m_entries.size() >= m_capacity && !m_entries.empty()) {
    auto oldest = m_entries.begin();
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
      if (it->second.last_use < oldest->second.last_use) {
        oldest = it;
      }
    }
    m_entries.erase(oldest);
  }
  // Read the number before the move below empties `fd`.
  const int raw = fd.get();
  m_entries.emplace(std::string(path), Entry{std::move(fd), ++m_clock, -1});
  return raw;
}

bool DirCache::refuses_changes(std::string_view path) {
  if (get(path) < 0) {
    return false;
  }
  // Not null: get() has just found or inserted this path.
  Entry* entry = find(path);
  if (entry->locked < 0) {
    entry->locked = sys::append_only_or_immutable(entry->fd.get()) ? 1 : 0;
  }
  return entry->locked == 1;
}

void DirCache::trim() {
  auto newest = m_entries.end();
  for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
    if (newest == m_entries.end() ||
        it->second.last_use > newest->second.last_use) {
      newest = it;
    }
  }
  for (auto it = m_entries.begin(); it != m_entries.end();) {
    // Erasing from an unordered_map leaves other iterators valid, so `newest` still holds.
    it = it == newest ? std::next(it) : m_entries.erase(it);
  }
}

}  // namespace fyldra::search
