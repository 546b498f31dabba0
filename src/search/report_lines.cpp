#include "search/report_lines.hpp"

#include "present/pair.hpp"
#include "search/counters.hpp"

namespace fyldra::search {

namespace {

std::string pair_text(std::string_view first, std::string_view second,
                      const RunSettings& settings) {
  return present::format_pair(first, second,
                              settings.no_brace_output
                                  ? present::BraceOutput::plain
                                  : present::BraceOutput::brace);
}

}  // namespace

void write_group_line(std::size_t members, std::uint64_t size,
                      const RunSettings& settings, sys::OutStream& report) {
  if (settings.verbosity > 1) {
    report.write("Considering " + std::to_string(members) + " files of size " +
                 std::to_string(size) + " for duplicates\n\n");
  }
}

void report_pair(LinkOutcome outcome, std::string_view first,
                 std::string_view second, const RunSettings& settings,
                 sys::OutStream& report, sys::OutStream& failures) {
  const char* message = nullptr;
  switch (outcome) {
    case LinkOutcome::linked:
      counters().names_linked++;
      if (settings.verbosity >= 0) {
        report.write("hardlinked " + pair_text(first, second, settings) + "\n");
      }
      return;
    case LinkOutcome::skipped:
      return;
    case LinkOutcome::dir_refused:
      message = "Failed to remove second file for hardlinking";
      break;
    case LinkOutcome::copied:
      counters().names_linked++;
      message = "Failed to hardlink (copied instead)";
      break;
    case LinkOutcome::failed:
      message = "Failed to hardlink or copy";
      break;
  }
  failures.write(std::string(message) + ": " +
                 pair_text(first, second, settings) + "\n");
}

}  // namespace fyldra::search
