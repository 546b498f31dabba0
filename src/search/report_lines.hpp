// The lines the search writes: group lines and the lines of pairs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "present/pair.hpp"
#include "search/group_output.hpp"
#include "search/replace.hpp"
#include "search/run_settings.hpp"

namespace fyldra::search {

// "Considering L files of size S for duplicates" and an empty line, from
// verbosity 2.
void write_group_line(std::size_t members, std::uint64_t size,
                      const RunSettings& settings, GroupOutput& out);

// The pair text of `first` and `second`, in brace notation unless the
// settings ask for the plain form.
std::string pair_text(std::string_view first, std::string_view second,
                      const RunSettings& settings);

// The most bytes the line of a pair with the text `text` takes.
std::size_t pair_line_size(std::string_view text);

// Reports the outcome of one identical pair whose pair text is `text`: the
// "hardlinked" line (not below verbosity 0) to the report for a link or a
// dry run, or the failure line to standard error whatever the verbosity. A pair
// where nothing was done writes nothing. Allocates nothing when both streams
// have room for `pair_line_size(text)` more bytes reserved, so that a change
// already made is reported even when memory runs out.
void write_pair_line(LinkOutcome outcome, std::string_view text,
                     const RunSettings& settings, GroupOutput& out);

// The lines of pairs that share their first path, the pair loop's round:
// what the first path needs for the pair text is worked out once.
class RoundLines {
 public:
  // `first` must outlive the object.
  RoundLines(std::string_view first, const RunSettings& settings);

  // The pair text of the first path and `second`.
  std::string text(const present::KnownPath& second) const;

  // Appends the "hardlinked" line of the first path and `second` to
  // `text`, as a dry run reports every identical pair (nothing below
  // verbosity 0).
  void append_linked(const present::KnownPath& second, std::string& text);

 private:
  present::PairFormatter m_formatter;
  const RunSettings& m_settings;
};

}  // namespace fyldra::search
