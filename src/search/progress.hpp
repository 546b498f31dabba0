// The progress line's figures for each phase of a set's search.
#pragma once

#include <cstdint>

#include "search/run_settings.hpp"
#include "sys/status_line.hpp"

namespace fyldra::search {

// Shows "N files seen" on the status line while the targets are walked;
// `files_seen` counts every listed entry. Costs no formatting: the text is
// built only when the line is drawn.
void show_walk_progress(std::uint64_t files_seen);

// Shows how many of `bytes_total` bytes the comparison has read and how
// many names were replaced (or, in a dry run, would be), cut to the
// terminal's width; `Redraw::now` at the start of the comparison. Does
// nothing when the status line is off.
void show_compare_progress(std::uint64_t bytes_done, std::uint64_t bytes_total,
                           std::uint64_t names_linked,
                           const RunSettings& settings,
                           sys::Redraw when = sys::Redraw::when_due);

}  // namespace fyldra::search
