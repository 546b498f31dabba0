#pragma once

#include <cstdint>
#include <mutex>
#include <string_view>

namespace fyldra::sys {

// One transient line on a terminal's standard error that shows how far a
// long run has come. It is drawn at most ten times a second and erased
// before anything else is written to standard error or standard output, so
// once it is gone the terminal shows exactly the program's other output.
// Disabled, it writes nothing at all.
class StatusLine {
 public:
  void enable(bool on) { m_enabled = on; }
  bool enabled() const { return m_enabled; }

  // Redraws the line with `text` unless it was drawn less than 100 ms ago.
  void show(std::string_view text);
  // Removes the line if it is on the screen.
  void erase();

 private:
  bool m_enabled = false;
  bool m_visible = false;
  std::int64_t m_last_draw_ns = 0;
};

// The process's status line.
StatusLine& status_line();

// Held while the status line is drawn or erased and while a line is written
// to standard error, so that lines from several threads never interleave.
std::recursive_mutex& stderr_mutex();

}  // namespace fyldra::sys
