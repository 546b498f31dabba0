// The texts of the progress line: what a run has done so far, cut to fit.
#include "present/progress_text.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "present/utf8.hpp"

namespace fyldra::present {

// Builds the progress and closing texts as strings from the figures passed in, without printing or
// keeping state. The comparison line takes its amounts from byte_size_text and its estimate from
// time_left_text; the closing line shares the byte form. These builders set no limit on length, so
// fitting a text to a width is a separate step through cut_to_columns.
std::string walk_progress(std::uint64_t files_seen) {
  return "fyldra: " + std::to_string(files_seen) + " files seen";
}

std::string compare_progress(const CompareFigures& figures, LinkCount count) {
  const std::uint64_t bytes_total = figures.bytes_total;
  // The cap holds the percentage and the shown amount to the total; the division rounds down, so
  // 999 of 1000 bytes show as 99%.
  const std::uint64_t done = std::min(figures.bytes_done, bytes_total);
  // 128 bits keep done * 100 exact on any total, so 100% means all of it.
  const auto percent =
      bytes_total == 0
          ? 100
          : static_cast<std::uint64_t>(static_cast<unsigned __int128>(done) *
                                       100 / bytes_total);
  return "fyldra: " + std::to_string(percent) + "% compared (" +
         byte_size_text(done) + " of " + byte_size_text(bytes_total) + "), " +
         (figures.seconds_left ? time_left_text(*figures.seconds_left) + ", "
                               : "") +
         std::to_string(figures.names_linked) +
         (count == LinkCount::linked ? " names linked" : " names to link") +
         (figures.names_checked < figures.names_total
              ? ", " + std::to_string(figures.names_checked) + "/" +
                    std::to_string(figures.names_total) + " checked"
              : "");
}

std::string closing_line(std::uint64_t names, std::int64_t files,
                         std::int64_t bytes, double seconds, LinkCount count) {
  // Only this word carries the sign, since both figures are printed as magnitudes.
  const bool freeing = bytes >= 0 && files >= 0;
  const auto magnitude = [](std::int64_t value) {
    // The lowest int64_t has no positive counterpart, so one is added before negating and again
    // after, in unsigned arithmetic: -5 becomes 4, then 5.
    return value < 0 ? static_cast<std::uint64_t>(-(value + 1)) + 1
                     : static_cast<std::uint64_t>(value);
  };
  const std::uint64_t file_count = magnitude(files);
  const std::uint64_t byte_count = magnitude(bytes);
  char time[32];
  (void)std::snprintf(time, sizeof time, "%.1f", seconds);
  return std::string("fyldra: ") +
         (count == LinkCount::linked ? "replaced " : "would replace ") +
         std::to_string(names) + (names == 1 ? " name, " : " names, ") +
         (freeing ? "freeing " : "taking ") + std::to_string(file_count) +
         (file_count == 1 ? " file and " : " files and ") +
         byte_size_text(byte_count) + " (" + std::to_string(byte_count) +
         " bytes), in " + time + " s";
}

std::string time_left_text(std::uint64_t seconds) {
  if (seconds < 60) {
    // 11 s gives 15 / 5 * 5 = 15, and 0 is raised to 5; 56 to 59 s read as 60 s.
    return "about " +
           std::to_string(std::max<std::uint64_t>(5, (seconds + 4) / 5 * 5)) +
           " s left";
  }
  // Rounding comes before the split into hours, so 3570 s becomes 60 minutes and reads "1 h 0
  // min".
  const std::uint64_t minutes = seconds / 60 + (seconds % 60 >= 30 ? 1 : 0);
  if (minutes < 60) {
    return "about " + std::to_string(minutes) + " min left";
  }
  return "about " + std::to_string(minutes / 60) + " h " +
         std::to_string(minutes % 60) + " min left";
}

std::string byte_size_text(std::uint64_t bytes) {
  static constexpr std::array<const char*, 6> k_units = {"KiB", "MiB", "GiB",
                                                         "TiB", "PiB", "EiB"};
  if (bytes < 1024) {
    return std::to_string(bytes) + " B";
  }
  std::size_t unit = 0;
  std::uint64_t scale = 1024;
  // The bound on the unit also keeps scale at 2^60 or below, where it still fits 64 bits. For 1536
  // bytes the loop does not run: whole is 1, and 512 * 10 / 1024 gives the tenth, 5.
  while (unit + 1 < k_units.size() && bytes / scale >= 1024) {
    scale *= 1024;
    ++unit;
  }
  const std::uint64_t whole = bytes / scale;
  // The remainder is below 2^60, so ten times it still fits.
  const std::uint64_t tenth = bytes % scale * 10 / scale;
  return std::to_string(whole) + "." + std::to_string(tenth) + " " +
         k_units[unit];
}

std::string cut_to_columns(std::string_view text, std::size_t columns) {
  std::size_t pos = 0;
  for (std::size_t taken = 0; taken < columns && pos < text.size(); ++taken) {
    std::size_t bad_length = 0;
    const std::size_t length = utf8_sequence(text, pos, bad_length);
    // A length of 0 means ill-formed input; stepping one byte keeps the loop moving, whatever
    // bad_length says.
    pos += length != 0 ? length : 1;
  }
  return std::string(text.substr(0, pos));
}

}  // namespace fyldra::present
