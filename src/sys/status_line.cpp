// The transient progress line on a terminal's standard error.
#include "sys/status_line.hpp"

#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>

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
  if (on) {
    struct sigaction action {};
    action.sa_handler = record_window_change;
    (void)sigemptyset(&action.sa_mask);
    // Restarting keeps a resize from interrupting a read or write.
    action.sa_flags = SA_RESTART;
    (void)sigaction(SIGWINCH, &action, nullptr);
  }
}

bool StatusLine::due() const {
  if (!m_enabled) {
    return false;
  }
  const std::lock_guard lock(stderr_mutex());
  return !m_visible || now_ns() - m_last_draw_ns >= k_redraw_interval_ns;
}

std::size_t StatusLine::columns() {
  const std::lock_guard lock(stderr_mutex());
  if (g_window_changed.exchange(false)) {
    winsize size{};
    m_columns =
        ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1
            ? std::size_t{size.ws_col} - 1
            : 79;
  }
  return m_columns;
}

void StatusLine::show(std::string_view text, Redraw when) {
  if (!m_enabled) {
    return;
  }
  const std::lock_guard lock(stderr_mutex());
  const std::int64_t now = now_ns();
  if (when == Redraw::when_due && m_visible &&
      now - m_last_draw_ns < k_redraw_interval_ns) {
    return;
  }
  m_last_draw_ns = now;
  std::string line = "\r";
  line.append(text);
  line.append("\x1b[K");
  put(line);
  m_visible = true;
}

void StatusLine::erase() {
  const std::lock_guard lock(stderr_mutex());
  if (m_visible) {
    put("\r\x1b[K");
    m_visible = false;
  }
}

std::recursive_mutex& stderr_mutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

StatusLine& status_line() {
  static StatusLine line;
  return line;
}

}  // namespace fyldra::sys
