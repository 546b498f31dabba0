// The files of one set by size, and their size groups.
#pragma once

#include <cstdint>
#include <vector>

#include "search/chunked.hpp"
#include "search/path_store.hpp"

namespace fyldra::search {

// A collected regular file: its size and the node of its path, in 12
// bytes.
class FileRecord {
 public:
  FileRecord() = default;
  FileRecord(std::uint64_t size, NodeId node)
      : m_size_low(static_cast<std::uint32_t>(size)),
        m_size_high(static_cast<std::uint32_t>(size >> 32)),
        m_node(node) {}

  std::uint64_t size() const {
    return (std::uint64_t{m_size_high} << 32) | m_size_low;
  }
  NodeId node() const { return m_node; }

 private:
  std::uint32_t m_size_low = 0;
  std::uint32_t m_size_high = 0;
  NodeId m_node = 0;
};

// The files of one set by size, in discovery order.
struct SizeMap {
  PathStore paths;
  Chunked<FileRecord> files;
  std::uint64_t entries_seen = 0;  // for the progress line
};

// One size group: the size and its members in discovery order.
struct SizeGroup {
  std::uint64_t size = 0;
  std::vector<NodeId> members;
};

// The groups of two or more files, ordered by the discovery of their first
// member. Empties `map.files`.
std::vector<SizeGroup> take_groups(SizeMap& map);

}  // namespace fyldra::search
