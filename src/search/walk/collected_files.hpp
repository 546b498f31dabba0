// What the walk of a set collects: the paths of its files and directories
// and its files, in the order of a walk on one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "search/walk/chunked.hpp"
#include "search/walk/path_store.hpp"

namespace fyldra::search::walk {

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

// A temporary name met by the walk, which collects no such file: its path
// and its file.
struct TempNameSeen {
  std::string path;
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
};

// The files of one set: their paths, the files as they were found, and
// where each stands in discovery order, the order of a depth-first walk on
// one thread (each directory's entries in listing order, a subdirectory's
// subtree where its entry stands, the targets in the order given).
struct CollectedFiles {
  PathStore paths;
  Chunked<FileRecord> files;
  std::vector<std::uint32_t> discovered;  // by file: its place in that order
  std::vector<TempNameSeen> temp_names;   // in the order met
};

}  // namespace fyldra::search::walk
