// Buffered writing to the standard streams, failures remembered.
#include "sys/out_stream.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "sys/status_line.hpp"

namespace fyldra::sys {

namespace {

// Writes everything or returns the errno of the failure.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t done = ::write(fd, bytes.data(), bytes.size());
    if (done < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(done));
  }
  return 0;
}

}  // namespace

// Asked once: whether the descriptor is a terminal does not change.
OutStream::OutStream(int fd) : m_fd(fd), m_terminal(::isatty(fd) == 1) {}

void OutStream::write(std::string_view bytes) {
  if (m_error != 0) {
    return;
  }
  if (!m_block) {
    m_buffer.append(bytes);
    const std::size_t last_line_end = m_buffer.rfind('\n');
    if (last_line_end != std::string::npos) {
      write_out(std::string_view(m_buffer).substr(0, last_line_end + 1));
      m_buffer.erase(0, last_line_end + 1);
    }
    return;
  }
  if (m_buffer.size() + bytes.size() > m_capacity) {
    flush();
    if (bytes.size() >= m_capacity) {
      write_out(bytes);
      return;
    }
  }
  m_buffer.append(bytes);
}

bool OutStream::flush() {
  if (!m_buffer.empty()) {
    write_out(m_buffer);
    m_buffer.clear();
  }
  return m_error == 0;
}

void OutStream::reserve(std::size_t more) {
  // In block mode the buffer never grows past its capacity: it is written
  // out first.
  const std::size_t bound = m_block
                                ? std::min(m_capacity, m_buffer.size() + more)
                                : m_buffer.size() + more;
  m_buffer.reserve(bound);
}

void OutStream::set_block_mode(std::size_t capacity) {
  flush();
  m_block = true;
  m_capacity = capacity;
  m_buffer.reserve(std::min<std::size_t>(capacity, 8192));
}

void OutStream::set_line_mode() {
  flush();
  m_block = false;
}

void OutStream::write_out(std::string_view bytes) {
  // Lines from worker threads must not interleave with the status line.
  const std::lock_guard lock(stderr_mutex());
  // Only output on a terminal can meet the status line there; a report to
  // a file or a pipe leaves it drawn.
  if (m_terminal) {
    status_line().erase_for_output();
  }
  if (m_error == 0) {
    m_error = write_all(m_fd, bytes);
  }
}

void hold_closed_standard_streams() {
  for (int stream = 0; stream <= 2; ++stream) {
    if (::fcntl(stream, F_GETFD) >= 0 || errno != EBADF) {
      continue;
    }
    // The lowest free number: this one, the lower ones being open.
    const int held = ::open("/", O_PATH | O_CLOEXEC);
    if (held >= 0 && held != stream) {
      (void)::dup3(held, stream, O_CLOEXEC);
      (void)::close(held);
    }
  }
}

OutStream& standard_error() {
  static OutStream stream(STDERR_FILENO);
  return stream;
}

OutStream& standard_output() {
  static OutStream stream(STDOUT_FILENO);
  return stream;
}

void write_stdout_unchecked(std::string_view bytes) {
  const std::lock_guard lock(stderr_mutex());
  status_line().erase_for_output();
  (void)write_all(STDOUT_FILENO, bytes);
}

void write_stderr(std::string_view bytes) {
  const std::lock_guard lock(stderr_mutex());
  status_line().erase_for_output();
  (void)write_all(STDERR_FILENO, bytes);
}

}  // namespace fyldra::sys
