#include "sys/status_line.hpp"

#include <time.h>
#include <unistd.h>

#include <string>

namespace fyldra::sys {

namespace {

constexpr std::int64_t k_redraw_interval_ns = 100'000'000;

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

void StatusLine::show(std::string_view text) {
  if (!m_enabled) {
    return;
  }
  const std::lock_guard lock(stderr_mutex());
  const std::int64_t now = now_ns();
  if (m_visible && now - m_last_draw_ns < k_redraw_interval_ns) {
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
