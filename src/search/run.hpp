// The search of one set of targets, from the walk to the last report line.
#pragma once

#include <string>
#include <vector>

#include "search/run_settings.hpp"

namespace fyldra::search {

// Size of the report stream's buffer: it decides when a set's lines reach
// standard output, as users and scripts see them, so it is part of what
// the program does rather than a knob of the tuning table.
inline constexpr std::size_t k_report_buffer = 8192;

// Searches one set of targets, given as absolute paths without symbolic
// links: collects its files by size, writes the total line from verbosity
// 1, links each size group, and flushes the report. Never fails; stops
// between pairs once a stop signal has arrived. The run begins now: it
// reads `given` with the moment it began (see RunSettings::began).
void run(const std::vector<std::string>& targets, const RunSettings& given);

}  // namespace fyldra::search
