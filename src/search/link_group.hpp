#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "search/run_settings.hpp"
#include "sys/out_stream.hpp"

namespace fyldra::search {

// Orders one size group (more than 8 members: stably by last path
// component), compares its pairs and replaces the second file of each
// identical pair by a link to the first, or a copy. Writes "hardlinked"
// lines (and the group line from verbosity 2) to `report` and failure lines
// to standard error. Returns early, between pairs, once a stop signal has
// arrived.
void link_group(std::uint64_t size, std::vector<std::string> paths,
                const RunSettings& settings, sys::OutStream& report);

// The group in its comparison order: 9 or more members sorted stably by the
// text of their last component, byte for byte; smaller groups unchanged.
void order_group(std::vector<std::string>& paths);

}  // namespace fyldra::search
