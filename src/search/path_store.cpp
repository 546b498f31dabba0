// Collected paths, stored as a tree of names.
#include "search/path_store.hpp"

namespace fyldra::search {

NodeId PathStore::add(NodeId parent, std::string_view name) {
  m_nodes.push_back(
      Node{m_names.size(), static_cast<std::uint32_t>(name.size()), parent});
  m_names.append(name);
  return static_cast<NodeId>(m_nodes.size() - 1);
}

std::string PathStore::path(NodeId node) const {
  std::vector<NodeId> chain;
  std::size_t length = 0;
  for (NodeId at = node; at != k_no_parent; at = m_nodes[at].parent) {
    chain.push_back(at);
    length += m_nodes[at].name_size + 1;
  }
  std::string result;
  result.reserve(length);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const Node& part = m_nodes[*it];
    // The root "/" already ends in the slash that joins its entries.
    if (!result.empty() && result.back() != '/') {
      result.push_back('/');
    }
    result.append(m_names, part.name_begin, part.name_size);
  }
  return result;
}

}  // namespace fyldra::search
