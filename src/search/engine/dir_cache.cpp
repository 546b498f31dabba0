// Directories kept open by node, so that files are reached relative to them.
#include "search/engine/dir_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "sys/file_attributes.hpp"
#include "sys/limits.hpp"
#include "sys/open_no_symlinks.hpp"

namespace fyldra::search::engine {

// Keeps directories open in a map by node, each entry stamped from a counter that grows with every
// use. A lookup that misses opens the directory, through its parent's descriptor where that is in
// the map, and stores it, closing the least recently used entry when full. The map owns the
// descriptors: callers only borrow them, and a later miss may close them. Answers about a
// directory are kept in its entry and go when it is closed.
DirCache::Entry* DirCache::find(walk::NodeId node) {
  auto found = m_entries.find(node);
  if (found == m_entries.end()) {
    return nullptr;
  }
  found->second.last_use = ++m_clock;
  return &found->second;
}

int DirCache::open(walk::NodeId node, sys::Fd& fd) {
  const walk::NodeId parent = m_paths->parent(node);
  // Looked up without counting as a use: the directory asked for before
  // must stay the most recent.
  const auto holder = parent == walk::PathStore::k_no_parent
                          ? m_entries.end()
                          : m_entries.find(parent);
  if (holder != m_entries.end()) {
    // One component, never through a link: as safe as the whole path
    // opened without links, and one lookup instead of many.
    const std::string name(m_paths->name(node));
    fd = sys::Fd(::openat(holder->second.fd.get(), name.c_str(),
                          O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return fd ? 0 : errno;
  }
  return sys::open_dir_no_symlinks(m_paths->path(node), O_PATH, fd);
}

int DirCache::get(walk::NodeId node) {
  if (Entry* entry = find(node)) {
    return entry->fd.get();
  }
  sys::Fd fd;
  int error = open(node, fd);
  // With one entry there is nothing to gain, as trim() keeps the newest. Trimming may close the
  // parent, so the second open() looks it up afresh and otherwise takes the whole path.
  if (sys::out_of_descriptors(error) && m_entries.size() > 1) {
    trim();
    error = open(node, fd);
  }
  if (error != 0) {
    return -1;
  }
  // Evicting only after a successful open keeps the parent usable for it and loses no entry to a
  // failure. With capacity 2 and stamps 3 and 5, the entry stamped 3 is closed and the new one
  // gets 6.
  if (m_entries.size() >= m_capacity && !m_entries.empty()) {
    auto oldest = m_entries.begin();
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
      if (it->second.last_use < oldest->second.last_use) {
        oldest = it;
      }
    }
    m_entries.erase(oldest);
  }
  const int raw = fd.get();
  m_entries.emplace(node, Entry{std::move(fd), ++m_clock, -1, std::nullopt});
  return raw;
}

int DirCache::cached(walk::NodeId node) {
  const Entry* entry = find(node);
  return entry != nullptr ? entry->fd.get() : -1;
}

bool DirCache::refuses_changes(walk::NodeId node) {
  if (get(node) < 0) {
    return false;
  }
  // Never null here: get() has just found or stored the entry.
  Entry* entry = find(node);
  if (entry->locked < 0) {
    entry->locked = sys::append_only_or_immutable(entry->fd.get()) ? 1 : 0;
  }
  return entry->locked == 1;
}

std::optional<InodeKey> DirCache::identity(walk::NodeId node) {
  if (get(node) < 0) {
    return std::nullopt;
  }
  Entry* entry = find(node);
  // A failed fstat stores nothing, so the next call asks again.
  if (!entry->identity) {
    struct stat status {};
    if (::fstat(entry->fd.get(), &status) != 0) {
      return std::nullopt;
    }
    entry->identity = inode_key(status);
  }
  return entry->identity;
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
    it = it == newest ? std::next(it) : m_entries.erase(it);
  }
}

}  // namespace fyldra::search::engine
