// The lines the search writes: group lines and the lines of pairs.
#include "search/report_lines.hpp"

#include <algorithm>
#include <string_view>

#include "present/pair.hpp"
#include "search/counters.hpp"

namespace fyldra::search {

namespace {

// Builds the text of the search's group and pair lines and hands it to a GroupOutput, or appends
// it to a caller's string. Links go to the report and are muted below verbosity 0, while failures
// are written at any verbosity. The bound from pair_line_size rests on the same messages
// write_pair_line prints, so a caller can reserve room before it changes a file.
constexpr std::string_view k_linked = "hardlinked ";

// Failure lines: the message, ": " and the pair text.
constexpr std::string_view failure_message(LinkOutcome outcome) {
  switch (outcome) {
    case LinkOutcome::dir_refused:
      return "Failed to remove second file for hardlinking";
    case LinkOutcome::copied:
      return "Failed to hardlink (copied instead)";
    case LinkOutcome::failed:
      return "Failed to hardlink or copy";
    case LinkOutcome::too_many_links:
      return "Failed to hardlink (too many links)";
    // These have no failure message; write_pair_line returns before asking for one, and
    // longest_line_start merely counts 2 bytes for them.
    case LinkOutcome::linked:
    case LinkOutcome::first_changed:
    case LinkOutcome::second_changed:
    case LinkOutcome::one_file:
      break;
  }
  return {};
}

// The longest a pair's line can be besides its pair text and line end:
// "hardlinked ", or a failure message and ": ".
constexpr std::size_t longest_line_start() {
  std::size_t longest = k_linked.size();
  // An outcome missing from this list could have a longer message than the bound allows for. Now
  // dir_refused decides it: 44 bytes and 2 for ": " make 46.
  for (const LinkOutcome outcome :
       {LinkOutcome::linked, LinkOutcome::copied, LinkOutcome::dir_refused,
        LinkOutcome::failed, LinkOutcome::too_many_links,
        LinkOutcome::first_changed, LinkOutcome::second_changed,
        LinkOutcome::one_file}) {
    longest = std::max(longest, failure_message(outcome).size() + 2);
  }
  return longest;
}

}  // namespace

std::string pair_text(std::string_view first, std::string_view second,
                      const RunSettings& settings) {
  return present::format_pair(first, second,
                              settings.no_brace_output
                                  ? present::BraceOutput::plain
                                  : present::BraceOutput::brace);
}

// The settings are kept by reference, so they too must outlive the object.
RoundLines::RoundLines(std::string_view first, const RunSettings& settings)
    : m_formatter(first, settings.no_brace_output
                             ? present::BraceOutput::plain
                             : present::BraceOutput::brace),
      m_settings(settings) {}

std::string RoundLines::text(const present::KnownPath& second) const {
  std::string out;
  m_formatter.append(out, second);
  return out;
}

void RoundLines::append_linked(const present::KnownPath& second,
                               std::string& text) {
  if (m_settings.verbosity < 0) {
    return;
  }
  text.append(k_linked);
  m_formatter.append(text, second);
  text.push_back('\n');
}

std::size_t pair_line_size(std::string_view text) {
  // The 1 is the line end: a pair text of 20 bytes gives 46 + 20 + 1 = 67.
  return longest_line_start() + text.size() + 1;
}

void write_group_line(std::size_t members, std::uint64_t size,
                      const RunSettings& settings, GroupOutput& out) {
  if (settings.verbosity > 1) {
    out.report("Considering " + std::to_string(members) + " files of size " +
               std::to_string(size) + " for duplicates\n\n");
  }
}

void write_pair_line(LinkOutcome outcome, std::string_view text,
                     const RunSettings& settings, GroupOutput& out) {
  // Must come first: these outcomes have an empty message and would otherwise print a bare ": "
  // and the pair text.
  if (nothing_done(outcome)) {
    return;
  }
  if (outcome == LinkOutcome::linked) {
    if (settings.verbosity >= 0) {
      // Written piece by piece, as joining them into one string could allocate after the link is
      // already made.
      out.report(k_linked);
      out.report(text);
      out.report("\n");
    }
    return;
  }
  out.failure(failure_message(outcome));
  out.failure(": ");
  out.failure(text);
  out.failure("\n");
}

}  // namespace fyldra::search
