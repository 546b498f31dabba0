// The progress line's text for each phase of a set's search.
#include "search/progress.hpp"

#include "present/progress_text.hpp"

namespace fyldra::search {

void show_walk_progress(std::uint64_t files_seen) {
  sys::StatusLine& status = sys::status_line();
  if (status.due()) {
    status.show(present::cut_to_columns(present::walk_progress(files_seen),
                                        status.columns()));
  }
}

void show_compare_progress(std::uint64_t bytes_done, std::uint64_t bytes_total,
                           std::uint64_t names_linked,
                           const RunSettings& settings, sys::Redraw when) {
  sys::StatusLine& status = sys::status_line();
  if (when == sys::Redraw::when_due ? !status.due() : !status.enabled()) {
    return;
  }
  const std::string text =
      present::compare_progress(bytes_done, bytes_total, names_linked,
                                settings.dry_run ? present::LinkCount::to_link
                                                 : present::LinkCount::linked);
  status.show(present::cut_to_columns(text, status.columns()), when);
}

}  // namespace fyldra::search
