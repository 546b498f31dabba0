#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "search/replace.hpp"
#include "search/run_settings.hpp"
#include "sys/out_stream.hpp"

namespace fyldra::search {

// "Considering L files of size S for duplicates" and an empty line, from
// verbosity 2.
void write_group_line(std::size_t members, std::uint64_t size,
                      const RunSettings& settings, sys::OutStream& report);

// Reports the outcome of one identical pair: the "hardlinked" line (not
// below verbosity 0) to `report` for a link or a dry run, or the failure
// line to `failures` (standard error) whatever the verbosity. A skipped
// pair writes nothing.
void report_pair(LinkOutcome outcome, std::string_view first,
                 std::string_view second, const RunSettings& settings,
                 sys::OutStream& report, sys::OutStream& failures);

}  // namespace fyldra::search
