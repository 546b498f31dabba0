// The owner of one file descriptor.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace fyldra::sys {

// Sole owner of one file descriptor; closes it when destroyed.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : m_fd(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : m_fd(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset(other.release());
    }
    return *this;
  }
  ~Fd() { reset(); }

  int get() const { return m_fd; }
  explicit operator bool() const { return m_fd >= 0; }

  // Gives up ownership without closing.
  int release() { return std::exchange(m_fd, -1); }

  // Closes the descriptor; returns 0 or the errno of a failed close.
  int close() {
    if (m_fd < 0) {
      return 0;
    }
    const int result = ::close(release());
    return result == 0 ? 0 : errno;
  }

 private:
  void reset(int fd = -1) {
    if (m_fd >= 0) {
      (void)::close(m_fd);
    }
    m_fd = fd;
  }

  int m_fd = -1;
};

}  // namespace fyldra::sys
