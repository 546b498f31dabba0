// The progress line's figures for each phase of a set's search.
#pragma once

#include <cstdint>

#include "search/run_settings.hpp"

namespace fyldra::search {

// From now on the status line shows "N files seen", the regular files the
// walk meets from this moment (see LiveCounts), as they are met. Costs
// the walk no formatting: the line reads the counts when it is drawn.
void show_walk_progress();

// From now on the status line shows how many of `bytes_total` bytes the
// comparison has read, how many of the `names_total` names of size groups
// it has checked and how many names were replaced (or, in a dry run,
// would be), as each block is read, each directory's names checked and
// each name replaced, cut to the terminal's width; drawn as soon as the
// rate of ten draws a second allows. Does nothing when the status line is
// off.
void show_compare_progress(std::uint64_t bytes_total, std::uint64_t names_total,
                           const RunSettings& settings);

}  // namespace fyldra::search
