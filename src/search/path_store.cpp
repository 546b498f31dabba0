// Collected paths, stored as a tree of names.
#include "search/path_store.hpp"

#include <cassert>
#include <cstring>

namespace fyldra::search {

// Copies the name's bytes into the newest chunk, so `name` need not outlive the call. The id
// returned is the node's index in `m_nodes`.
NodeId PathStore::add(NodeId parent, std::string_view name) {
  assert(name.size() <= UINT16_MAX);
  // A name never spans two chunks, because `name()` hands out one contiguous view. The unused tail
  // of the old chunk is given up.
  if (m_names_used + name.size() > k_names_chunk) {
    m_name_chunks.push_back(std::make_unique<char[]>(k_names_chunk));
    m_names_used = 0;
  }
  // Counts as if the chunks were one array: 10 bytes into the third chunk is 2 * `k_names_chunk` +
  // 10, which `name()` divides back into chunk 2, offset 10.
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
  std::vector<NodeId> chain;
  std::size_t length = 0;
  for (NodeId at = node; at != k_no_parent; at = m_nodes[at].parent) {
    chain.push_back(at);
    // One more byte for a joining slash: "/usr" and "lib" reserve 5 + 4 = 9 bytes for the 8 of
    // "/usr/lib".
    length += m_nodes[at].name_size + 1;
  }
  std::string result;
  result.reserve(length);
  // The chain was gathered from the node upwards, so it is read backwards to put the root first.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    // The root "/" already ends in the slash that joins its entries.
    if (!result.empty() && result.back() != '/') {
      result.push_back('/');
    }
    result.append(name(*it));
  }
  return result;
}

}  // namespace fyldra::search
