// Directories kept open by node, so that files are reached relative to them.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>

#include "search/file_access.hpp"
#include "search/walk/path_store.hpp"
#include "sys/fd.hpp"

namespace fyldra::search::engine {

// Recently used directories of `paths`, opened without following symbolic
// links, so that the files of a group are reached relative to a descriptor
// and most lookups cost no system call. A directory whose own directory is
// open is opened relative to it, by one name; others by their whole path.
// The least recently used entry is closed when the cache is full; a
// descriptor stays valid until `capacity` other directories have been
// asked for (at least the one asked for just before).
class DirCache {
 public:
  DirCache(const walk::PathStore& paths, std::size_t capacity)
      : m_paths(&paths), m_capacity(capacity) {}

  // The descriptor of the directory `node`, or -1 when it cannot be
  // reached without following a link. When the process is out of
  // descriptors, all but the most recently used entry are closed and the
  // open is tried again.
  int get(walk::NodeId node);

  // The descriptor of the directory `node` if it is open already, else -1.
  int cached(walk::NodeId node);

  // Whether the directory `node` is append-only or immutable, so that no
  // name in it can be replaced or removed (asked of the file system once
  // per directory while it stays cached); false when it cannot be told.
  bool refuses_changes(walk::NodeId node);

  // The device and inode of the directory `node`, so that one directory
  // reached through two paths is known as one; nothing when it cannot be
  // reached.
  std::optional<InodeKey> identity(walk::NodeId node);

  // Closes every entry but the most recently used one.
  void trim();

  const walk::PathStore& paths() const { return *m_paths; }

 private:
  struct Entry {
    sys::Fd fd;
    std::uint64_t last_use = 0;
    int locked = -1;                   // -1 not asked yet, else 0 or 1
    std::optional<InodeKey> identity;  // asked once
  };

  Entry* find(walk::NodeId node);
  int open(walk::NodeId node, sys::Fd& fd);

  const walk::PathStore* m_paths;
  std::size_t m_capacity;
  std::uint64_t m_clock = 0;
  std::unordered_map<walk::NodeId, Entry> m_entries;
};

}  // namespace fyldra::search::engine
