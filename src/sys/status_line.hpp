// The transient progress line on a terminal's standard error.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace fyldra::sys {

// The numbers a status line shows.
using StatusValues = std::array<std::uint64_t, 7>;

// The numbers a status line shows and the routine that writes them out.
// Only numbers are handed over, so an update costs no formatting: the text
// is built when the line is drawn, at most ten times a second.
struct StatusFigures {
  // The text for `values`: at most `columns` code points, no control
  // characters. Never null once handed over; called with `stderr_mutex()`
  // held.
  std::string (*text)(const StatusValues& values,
                      std::size_t columns) = nullptr;
  StatusValues values{};
  // Where set, the values read afresh, from counts that the work raises as
  // it goes: the line then follows them by itself, ten times a second,
  // while they change. Called with `stderr_mutex()` held; must not block.
  StatusValues (*read)() = nullptr;

  bool operator==(const StatusFigures&) const = default;
};

// One transient line on a terminal's standard error that shows how far a
// long run has come. It is drawn at most ten times a second, besides the
// last figures, drawn before the line goes however soon after the draw
// before, and always with the latest figures given: figures that
// arrive less than 100 ms after the last draw are drawn by a thread of the
// line's own once the 100 ms are up, even when no others follow. Before
// anything else is written to the terminal the line is erased, so once it
// is gone the terminal shows exactly the program's other output. Disabled,
// it writes nothing at all and starts no thread.
class StatusLine {
 public:
  // Turning it on also starts listening for SIGWINCH, whose handler only
  // records that the terminal's size changed, and starts the thread that
  // draws late figures. Without that thread (no thread could be started),
  // late figures wait for the next update that is due.
  void enable(bool on);
  bool enabled() const { return m_enabled; }

  // Makes `figures` the line's latest. They are drawn at once when the line
  // was last drawn 100 ms ago or more, otherwise when the 100 ms are up.
  // Figures equal to the latest and on the screen draw nothing.
  void update(const StatusFigures& figures);

  // Draws the latest figures if the screen does not show them yet, then
  // removes the line and forgets its figures: it is drawn again only after
  // the next `update`.
  void erase();

  // Removes the line if it is on the screen, to make room for other output
  // on the terminal; it is drawn again, with the latest figures, once due.
  void erase_for_output();

 private:
  // The drawer thread: draws figures whose time came, and figures that
  // are read afresh as they change, until the process ends.
  static void* run_drawer(void* line);
  void draw_late_figures();
  // Reads the figures afresh where they are read; true when they changed.
  bool refresh();
  // These run with `stderr_mutex()` held.
  void draw();
  std::size_t columns();
  bool due(std::int64_t now_ns) const;
  // Whether the screen lacks the latest figures: never drawn, or erased
  // for output since.
  bool pending() const;

  bool m_enabled = false;
  bool m_visible = false;
  bool m_has_figures = false;
  // The latest figures were never drawn.
  bool m_fresh = false;
  bool m_has_drawer = false;
  StatusFigures m_figures;
  std::int64_t m_last_draw_ns = 0;
  std::size_t m_columns = 79;
  std::condition_variable_any m_wake;
};

// The process's status line.
StatusLine& status_line();

// Held while the status line is drawn or erased and while a line is written
// to standard error, so that lines from several threads never interleave.
std::recursive_mutex& stderr_mutex();

}  // namespace fyldra::sys
