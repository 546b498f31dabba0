// Directories kept open by path, so that files are reached relative to them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "sys/fd.hpp"

namespace fyldra::search {

// Recently used directories, opened without following symbolic links, so
// that the files of a group are reached relative to a descriptor and most
// lookups cost no system call. The least recently used entry is closed when
// the cache is full; a descriptor stays valid until `capacity` other
// directories have been asked for (at least the one asked for just before).
class DirCache {
 public:
  explicit DirCache(std::size_t capacity) : m_capacity(capacity) {}

  // The descriptor of the directory `path`, or -1 when it cannot be
  // reached without following a link. When the process is out of
  // descriptors, all but the most recently used entry are closed and the
  // open is tried again.
  int get(std::string_view path);

  // Whether the directory `path` is append-only or immutable, so that no
  // name in it can be replaced or removed (asked of the file system once
  // per directory while it stays cached); false when it cannot be told.
  bool refuses_changes(std::string_view path);

  // Closes every entry but the most recently used one.
  void trim();

 private:
  struct Entry {
    sys::Fd fd;
    std::uint64_t last_use = 0;
    int locked = -1;  // -1 not asked yet, else 0 or 1
  };

  Entry* find(std::string_view path);

  std::size_t m_capacity;
  std::uint64_t m_clock = 0;
  std::unordered_map<std::string, Entry> m_entries;
};

}  // namespace fyldra::search
