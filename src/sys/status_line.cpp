// The transient progress line on a terminal's standard error.
#include "sys/status_line.hpp"

#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <new>
#include <string>

#include "sys/threads.hpp"

namespace fyldra::sys {

namespace {

constexpr std::int64_t k_redraw_interval_ns = 100'000'000;

// Set by the SIGWINCH handler, cleared when the width is read. It starts
// set so that the first draw reads the width.
std::atomic<bool> g_window_changed{true};
static_assert(std::atomic<bool>::is_always_lock_free);

void record_window_change(int /*signal_number*/) {
  g_window_changed = true;
}

std::int64_t now_ns() {
  timespec ts{};
  (void)::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void put(std::string_view bytes) {
  // A lost status line is not worth reporting.
  (void)!::write(STDERR_FILENO, bytes.data(), bytes.size());
}

}  // namespace

void StatusLine::enable(bool on) {
  m_enabled = on;
  if (!on || m_has_drawer) {
    return;
  }
  struct sigaction action {};
  action.sa_handler = record_window_change;
  (void)sigemptyset(&action.sa_mask);
  // Restarting keeps a resize from interrupting a read or write.
  action.sa_flags = SA_RESTART;
  (void)sigaction(SIGWINCH, &action, nullptr);

  // The drawer takes no signal: stop signals and resizes are handled where
  // they always were.
  m_has_drawer = start_thread(run_drawer, this);
}

void StatusLine::update(const StatusFigures& figures) {
  if (!m_enabled) {
    return;
  }
  const std::lock_guard lock(stderr_mutex());
  const bool same = m_has_figures && figures == m_figures;
  if (same && !pending()) {
    return;
  }
  const bool was_pending = pending();
  m_figures = figures;
  m_has_figures = true;
  m_fresh = m_fresh || !same;
  if (due(now_ns())) {
    draw();
  } else if (!was_pending) {
    // The drawer may be waiting for figures; once it has some it waits for
    // their time by itself.
    m_wake.notify_one();
  }
  if (m_figures.read != nullptr) {
    m_wake.notify_one();  // figures for the drawer to follow
  }
}

void StatusLine::erase() {
  const std::lock_guard lock(stderr_mutex());
  refresh();
  // Figures too late for the rate are drawn before the line goes, so what
  // the terminal received ends with the last figures of the phase (a log of
  // the session shows how it ended), however soon after a draw it ended.
  if (m_has_figures && m_fresh) {
    draw();
  }
  if (m_visible) {
    put("\r\x1b[K");
    m_visible = false;
  }
  m_has_figures = false;
  m_fresh = false;
}

void StatusLine::erase_for_output() {
  const std::lock_guard lock(stderr_mutex());
  if (!m_visible) {
    return;
  }
  put("\r\x1b[K");
  m_visible = false;
  // The erase does not count as a draw: the line comes back no sooner than
  // 100 ms after it was last drawn, however often output erases it.
  if (m_has_figures) {
    m_wake.notify_one();
  }
}

void StatusLine::draw() {
  m_last_draw_ns = now_ns();
  m_fresh = false;
  try {
    std::string line = "\r";
    line.append(m_figures.text(m_figures.values, columns()));
    line.append("\x1b[K");
    put(line);
    m_visible = true;
  } catch (const std::bad_alloc&) {
    // Progress is not worth a failed run; a later draw tries again.
  }
}

void* StatusLine::run_drawer(void* line) {
  static_cast<StatusLine*>(line)->draw_late_figures();
  return nullptr;
}

bool StatusLine::refresh() {
  if (!m_has_figures || m_figures.read == nullptr) {
    return false;
  }
  const StatusValues values = m_figures.read();
  if (values == m_figures.values) {
    return false;
  }
  m_figures.values = values;
  m_fresh = true;
  return true;
}

void StatusLine::draw_late_figures() {
  std::unique_lock lock(stderr_mutex());
  for (;;) {
    // Figures that are read afresh are looked at each time a draw is due.
    if (m_has_figures && m_figures.read != nullptr) {
      const std::int64_t now = now_ns();
      if (!due(now)) {
        (void)m_wake.wait_for(
            lock, std::chrono::nanoseconds(m_last_draw_ns +
                                           k_redraw_interval_ns - now));
        continue;
      }
      refresh();
      if (pending()) {
        draw();
      } else {
        (void)m_wake.wait_for(lock,
                              std::chrono::nanoseconds(k_redraw_interval_ns));
      }
      continue;
    }
    if (!pending()) {
      m_wake.wait(lock);
      continue;
    }
    const std::int64_t now = now_ns();
    if (!due(now)) {
      (void)m_wake.wait_for(
          lock, std::chrono::nanoseconds(m_last_draw_ns + k_redraw_interval_ns -
                                         now));
      continue;
    }
    draw();
  }
}

bool StatusLine::pending() const {
  return m_has_figures && (m_fresh || !m_visible);
}

bool StatusLine::due(std::int64_t now) const {
  return now - m_last_draw_ns >= k_redraw_interval_ns;
}

std::size_t StatusLine::columns() {
  if (g_window_changed.exchange(false)) {
    winsize size{};
    m_columns =
        ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1
            ? std::size_t{size.ws_col} - 1
            : 79;
  }
  return m_columns;
}

std::recursive_mutex& stderr_mutex() {
  // Never destroyed: the drawer waits on it until the process ends.
  static std::recursive_mutex* const mutex = new std::recursive_mutex;
  return *mutex;
}

StatusLine& status_line() {
  // Never destroyed, for the same reason.
  static StatusLine* const line = new StatusLine;
  return *line;
}

}  // namespace fyldra::sys
