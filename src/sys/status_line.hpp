// The transient progress line on a terminal's standard error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>

namespace fyldra::sys {

// When `StatusLine::show` draws: at most ten times a second, or at once
// (the start of a new phase of the run).
enum class Redraw { when_due, now };

// One transient line on a terminal's standard error that shows how far a
// long run has come. It is drawn at most ten times a second and erased
// before anything else is written to standard error or standard output, so
// once it is gone the terminal shows exactly the program's other output.
// Disabled, it writes nothing at all.
class StatusLine {
 public:
  // Turning it on also starts listening for SIGWINCH, whose handler only
  // records that the terminal's size changed.
  void enable(bool on);
  bool enabled() const { return m_enabled; }

  // Whether `show` with `Redraw::when_due` would draw now, so that a caller
  // can skip building the text.
  bool due() const;
  // How many columns a drawn text may fill: the width of the terminal on
  // standard error less one, so the cursor never reaches the last column
  // (where terminals differ in how they wrap). The width is read again after
  // the terminal reported a change of size; 79 when it cannot be read.
  std::size_t columns();

  // Redraws the line with `text`, which must fit in `columns()` and hold no
  // control characters, unless `when` allows waiting and it was drawn less
  // than 100 ms ago.
  void show(std::string_view text, Redraw when = Redraw::when_due);
  // Removes the line if it is on the screen.
  void erase();

 private:
  bool m_enabled = false;
  bool m_visible = false;
  std::int64_t m_last_draw_ns = 0;
  std::size_t m_columns = 79;
};

// The process's status line.
StatusLine& status_line();

// Held while the status line is drawn or erased and while a line is written
// to standard error, so that lines from several threads never interleave.
std::recursive_mutex& stderr_mutex();

}  // namespace fyldra::sys
