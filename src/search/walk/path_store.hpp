// Collected paths, stored as a tree of names.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "search/walk/chunked.hpp"

namespace fyldra::search::walk {

using NodeId = std::uint32_t;

// Collected paths, stored compactly: each node is a name in one arena and
// the node of its directory, so a path costs its last component and 12
// bytes. Roots hold a whole absolute path: a target directory, or the
// directory of a target file.
class PathStore {
 public:
  static constexpr NodeId k_no_parent = UINT32_MAX;

  // Adds `name` below `parent`. A name is at most 65535 bytes: a directory
  // entry's at most 255, a target's path less than PATH_MAX.
  NodeId add(NodeId parent, std::string_view name);
  // The full path of `node`: its directory's path, "/" and its name.
  std::string path(NodeId node) const;
  // The last component of `node` (a whole path for a root).
  std::string_view name(NodeId node) const;
  // The node of the directory that holds `node`, k_no_parent for a root.
  NodeId parent(NodeId node) const { return m_nodes[node].parent; }
  // The device and inode of the directory `node` as the walk found it, so
  // that one directory reached through two paths is known as one.
  void set_dir_identity(NodeId node, std::uint64_t dev, std::uint64_t ino) {
    m_dir_identities[node] = {dev, ino};
  }
  void reserve_dir_identities(std::size_t count) {
    m_dir_identities.reserve(count);
  }
  std::optional<std::pair<std::uint64_t, std::uint64_t>> dir_identity(
      NodeId node) const {
    const auto found = m_dir_identities.find(node);
    if (found == m_dir_identities.end()) {
      return std::nullopt;
    }
    return found->second;
  }
  std::size_t size() const { return m_nodes.size(); }

 private:
  struct Node {
    std::uint32_t name_begin_low = 0;
    std::uint16_t name_begin_high = 0;
    std::uint16_t name_size = 0;
    NodeId parent = 0;
  };
  static_assert(sizeof(Node) == 12);

  // Names live in chunks that never move; a name never spans two.
  static constexpr std::size_t k_names_chunk = std::size_t{1} << 20;

  Chunked<Node> m_nodes;
  std::unordered_map<NodeId, std::pair<std::uint64_t, std::uint64_t>>
      m_dir_identities;
  std::vector<std::unique_ptr<char[]>> m_name_chunks;
  std::size_t m_names_used = k_names_chunk;  // in the last chunk
};

}  // namespace fyldra::search::walk
