// The progress line's figures for each phase of a set's search.
#include "search/progress.hpp"

#include "present/progress_text.hpp"

namespace fyldra::search {

namespace {

using Values = std::array<std::uint64_t, 4>;

std::string walk_text(const Values& values, std::size_t columns) {
  return present::cut_to_columns(present::walk_progress(values[0]), columns);
}

// values: bytes done, bytes in all, names linked, whether a dry run.
std::string compare_text(const Values& values, std::size_t columns) {
  return present::cut_to_columns(
      present::compare_progress(values[0], values[1], values[2],
                                values[3] != 0 ? present::LinkCount::to_link
                                               : present::LinkCount::linked),
      columns);
}

}  // namespace

void show_walk_progress(std::uint64_t files_seen) {
  sys::status_line().update({walk_text, {files_seen, 0, 0, 0}});
}

void show_compare_progress(std::uint64_t bytes_done, std::uint64_t bytes_total,
                           std::uint64_t names_linked,
                           const RunSettings& settings, sys::Redraw when) {
  sys::status_line().update(
      {compare_text,
       {bytes_done, bytes_total, names_linked, settings.dry_run ? 1U : 0U}},
      when);
}

}  // namespace fyldra::search
