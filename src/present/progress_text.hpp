// The texts of the progress line: what a run has done so far, cut to fit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fyldra::present {

// Whether the names counted by `compare_progress` were replaced or only
// reported by a dry run.
enum class LinkCount { linked, to_link };

// "fyldra: N files seen", while the targets are walked.
std::string walk_progress(std::uint64_t files_seen);

// The figures of the comparison: bytes read of those to compare, names
// whose status was taken of those in size groups, names replaced.
struct CompareFigures {
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
  std::uint64_t names_checked = 0;
  std::uint64_t names_total = 0;
  std::uint64_t names_linked = 0;
  std::optional<std::uint64_t> seconds_left;  // where an estimate means much
};

// "fyldra: P% compared (D of T), N names linked" ("to link" in a dry run),
// with ", about L left" after the bytes where the time left is known,
// while the size groups are compared, and ", C/M checked" while names of
// size groups are still to be checked: what moves while files are only
// looked at. The bytes are shown in binary units and make the percentage;
// bytes done beyond the total (a copy reads a file again) show as the
// total and 100%, and so does an empty total.
std::string compare_progress(const CompareFigures& figures, LinkCount count);

// The line a run ends with on a terminal: "fyldra: replaced N names,
// freeing F files and B (X bytes) in S s", or in a dry run "fyldra: would
// replace N names, freeing F files and B (X bytes), in S s". Where copies
// took more room than the files freed, "taking" for "freeing".
std::string closing_line(std::uint64_t names, std::int64_t files,
                         std::int64_t bytes, double seconds, LinkCount count);

// "about 15 s left", "about 12 min left", "about 3 h 20 min left": rounded
// up to 5 s under a minute, to the nearest minute beyond.
std::string time_left_text(std::uint64_t seconds);

// "512 B", "1.5 KiB", "12.0 MiB", ...: `bytes` in the largest binary unit
// it reaches, with one decimal, rounded down.
std::string byte_size_text(std::uint64_t bytes);

// The first `columns` code points of `text` (UTF-8); a multi-byte sequence
// is never split, and an ill-formed byte counts as one code point.
std::string cut_to_columns(std::string_view text, std::size_t columns);

}  // namespace fyldra::present
