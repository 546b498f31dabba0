// Collected paths, stored as a tree of names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fyldra::search {

using NodeId = std::uint32_t;

// Collected paths, stored compactly: each node is a name in one arena and
// the node of its directory, so a path costs its last component plus a few
// bytes. Roots hold a whole absolute path: a target directory, or the
// directory of a target file.
class PathStore {
 public:
  static constexpr NodeId k_no_parent = UINT32_MAX;

  NodeId add(NodeId parent, std::string_view name);
  // The full path of `node`: its directory's path, "/" and its name.
  std::string path(NodeId node) const;
  // The last component of `node` (a whole path for a root).
  std::string_view name(NodeId node) const {
    const Node& part = m_nodes[node];
    return std::string_view(m_names).substr(part.name_begin, part.name_size);
  }
  // The node of the directory that holds `node`, k_no_parent for a root.
  NodeId parent(NodeId node) const { return m_nodes[node].parent; }
  std::size_t size() const { return m_nodes.size(); }

 private:
  struct Node {
    std::uint64_t name_begin;
    std::uint32_t name_size;
    NodeId parent;
  };

  std::vector<Node> m_nodes;
  std::string m_names;
};

}  // namespace fyldra::search
