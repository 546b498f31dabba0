// Collected paths, stored as a tree of names.
#include "search/walk/path_store.hpp"

#include <cassert>
#include <cstring>

namespace fyldra::search::walk {

// Names are appended to byte chunks and nodes to a sequence, and a node's id is its index there,
// so a parent is added before its children. Reading a path climbs the parent links to the root and
// fills the string from its end. Nothing here locks: threads that share a store must take turns.
NodeId PathStore::add(NodeId parent, std::string_view name) {
  assert(name.size() <= UINT16_MAX);
  // The count starts at a full chunk, so the first name's bytes open one. A name that does not fit
  // leaves the tail unused, which lets name() return a single view.
  if (m_names_used + name.size() > k_names_chunk) {
    m_name_chunks.push_back(
        std::make_unique_for_overwrite<char[]>(k_names_chunk));
    m_names_used = 0;
  }
  // An offset as if the chunks lay end to end: 5 bytes into the second gives 1048581, which name()
  // divides back into chunk 1, byte 5.
  const std::uint64_t begin =
      (m_name_chunks.size() - 1) * k_names_chunk + m_names_used;
  std::memcpy(m_name_chunks.back().get() + m_names_used, name.data(),
              name.size());
  m_names_used += name.size();
  Node node;
  node.name_begin_low = static_cast<std::uint32_t>(begin);
  node.name_begin_high = static_cast<std::uint16_t>(begin >> 32);
  node.name_size = static_cast<std::uint16_t>(name.size());
  node.parent = parent;
  m_nodes.push_back(node);
  return static_cast<NodeId>(m_nodes.size() - 1);
}

std::string_view PathStore::name(NodeId node) const {
  const Node& part = m_nodes[node];
  const std::uint64_t begin =
      (std::uint64_t{part.name_begin_high} << 32) | part.name_begin_low;
  return std::string_view(
      m_name_chunks[begin / k_names_chunk].get() + begin % k_names_chunk,
      part.name_size);
}

std::string PathStore::path(NodeId node) const {
  // The length first, then the names from the last back: one allocation.
  std::size_t length = 0;
  std::size_t below_root = 0;
  NodeId root = node;
  for (NodeId at = node; at != k_no_parent; at = m_nodes[at].parent) {
    length += m_nodes[at].name_size;
    ++below_root;
    root = at;
  }
  --below_root;
  // The root holds a whole path; "/" already ends in the slash that joins
  // its entries.
  const std::string_view root_name = name(root);
  const bool root_slash = !root_name.empty() && root_name.back() == '/';
  // With root "/" above "usr" and "lib": 7 bytes of names, 2 joins less 1, so 8 for "/usr/lib".
  length += below_root - (root_slash && below_root > 0 ? 1 : 0);
  std::string result(length, '\0');
  std::size_t end = result.size();
  for (NodeId at = node; at != root; at = m_nodes[at].parent) {
    const std::string_view part = name(at);
    end -= part.size();
    std::memcpy(result.data() + end, part.data(), part.size());
    if (!(root_slash && m_nodes[at].parent == root)) {
      result[--end] = '/';
    }
  }
  std::memcpy(result.data(), root_name.data(), root_name.size());
  return result;
}

}  // namespace fyldra::search::walk
