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
// directories have been asked for.
class DirCache {
 public:
  explicit DirCache(std::size_t capacity = 64) : m_capacity(capacity) {}

  // The descriptor of the directory `path`, or -1 when it cannot be
  // reached without following a link.
  int get(std::string_view path);

 private:
  struct Entry {
    sys::Fd fd;
    std::uint64_t last_use = 0;
  };

  std::size_t m_capacity;
  std::uint64_t m_clock = 0;
  std::unordered_map<std::string, Entry> m_entries;
};

}  // namespace fyldra::search
