// The order in which the pair loop takes a size group's members.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace fyldra::search {

// The comparison order of a group whose members' last components are
// `names`, in discovery order, as the positions of the members: a group of
// 9 or more is sorted stably by the text of the last component, byte for
// byte (a prefix first); a smaller group keeps its discovery order. A
// large group is sorted on up to `threads` threads.
std::vector<std::size_t> comparison_order(
    const std::vector<std::string_view>& names, std::size_t threads = 1);

// Puts the paths of a group in comparison order.
void order_group(std::vector<std::string>& paths);

}  // namespace fyldra::search
