#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "search/run_settings.hpp"

namespace fyldra::search {

using NodeId = std::uint32_t;

// Collected paths, stored compactly: each node is a name in one arena and
// the node of its directory, so a path costs its last component plus a few
// bytes. Roots hold a whole absolute target path.
class PathStore {
 public:
  static constexpr NodeId k_no_parent = UINT32_MAX;

  NodeId add(NodeId parent, std::string_view name);
  // The full path of `node`: its directory's path, "/" and its name.
  std::string path(NodeId node) const;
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

// A collected regular file: its size and the node of its path.
struct FileRecord {
  std::uint64_t size = 0;
  NodeId node = 0;
};

// The files of one set by size, in discovery order.
struct SizeMap {
  PathStore paths;
  std::vector<FileRecord> files;
  std::uint64_t entries_seen = 0;  // for the progress line
};

// One size group: the size and its members in discovery order.
struct SizeGroup {
  std::uint64_t size = 0;
  std::vector<NodeId> members;
};

// Collects `path` into `map`: a regular file of at least
// `settings.min_size` bytes, or a directory's whole subtree, depth first in
// listing order. Symbolic links are never collected or followed; every
// problem (a failed status query, an unlistable directory) is passed over
// without a message. At most `walk_dirs` directories are kept open; deeper
// levels are reopened when the walk climbs back to them. Stops early when a
// stop signal has arrived.
void register_path(const std::string& path, SizeMap& map,
                   const RunSettings& settings, std::size_t walk_dirs);

// The groups of two or more files, ordered by the discovery of their first
// member. Empties `map.files`.
std::vector<SizeGroup> take_groups(SizeMap& map);

}  // namespace fyldra::search
