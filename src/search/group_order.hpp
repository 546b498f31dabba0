// The order in which the pair loop takes a size group's members.
#pragma once

#include <string>
#include <vector>

namespace fyldra::search {

// Puts `paths` in comparison order: a group of 9 or more members is sorted
// stably by the text of each path's last component, byte for byte (a
// prefix first); smaller groups keep their discovery order.
void order_group(std::vector<std::string>& paths);

}  // namespace fyldra::search
