// The owner of one file descriptor.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

namespace fyldra::sys {

// How many descriptors of the process's table Fd objects own at once: now,
// and the most since the last `reset_peak`. Tests hold the search's
// budgets to these. A thread whose table is its own (see
// run_with_own_descriptors) counts none of its own.
class OwnedDescriptors {
 public:
  void opened() {
    if (t_apart) {
      return;
    }
    const int now = ++m_now;
    int peak = m_peak.load(std::memory_order_relaxed);
    while (now > peak && !m_peak.compare_exchange_weak(peak, now)) {
    }
  }
  void closed() {
    if (!t_apart) {
      --m_now;
    }
  }
  // Marks the calling thread as one whose table is its own.
  static void count_none_here() { t_apart = true; }
  int now() const { return m_now; }
  int peak() const { return m_peak; }
  void reset_peak() { m_peak = m_now.load(); }

 private:
  std::atomic<int> m_now{0};
  std::atomic<int> m_peak{0};
  static inline thread_local bool t_apart = false;
};

inline OwnedDescriptors& owned_descriptors() {
  static OwnedDescriptors count;
  return count;
}

// Sole owner of one file descriptor; closes it when destroyed.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : m_fd(fd) {
    if (m_fd >= 0) {
      owned_descriptors().opened();
    }
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }

  int get() const { return m_fd; }
  explicit operator bool() const { return m_fd >= 0; }

  // Gives up ownership without closing.
  int release() {
    if (m_fd >= 0) {
      owned_descriptors().closed();
    }
    return std::exchange(m_fd, -1);
  }

  // Closes the descriptor; returns 0 or the errno of a failed close.
  int close() {
    if (m_fd < 0) {
      return 0;
    }
    owned_descriptors().closed();
    const int result = ::close(std::exchange(m_fd, -1));
    return result == 0 ? 0 : errno;
  }

 private:
  void reset() {
    if (m_fd >= 0) {
      owned_descriptors().closed();
      (void)::close(std::exchange(m_fd, -1));
    }
  }

  int m_fd = -1;
};

}  // namespace fyldra::sys
