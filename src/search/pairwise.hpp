#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "search/run_settings.hpp"
#include "sys/out_stream.hpp"

namespace fyldra::search {

// The literal form of `link_group`: every pair in loop order is checked by
// status, opened and compared afresh, with no memory of earlier pairs. It
// costs up to L(L-1)/2 comparisons and serves as the reference the grouped
// engine is held to.
void link_group_pairwise(std::uint64_t size, std::vector<std::string> paths,
                         const RunSettings& settings, sys::OutStream& report);

}  // namespace fyldra::search
