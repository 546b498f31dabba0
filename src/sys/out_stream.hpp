// Buffered writing to the standard streams, failures remembered.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace fyldra::sys {

// A buffered writer over one descriptor. In line mode every complete line
// is written at once; in block mode bytes wait until `capacity` is reached
// or `flush` is called. The first failed write is remembered and nothing is
// attempted after it, so a closed pipe costs one failed call. When `fd` is
// a terminal, the status line is erased before each write.
class OutStream {
 public:
  explicit OutStream(int fd);

  void write(std::string_view bytes);
  // Writes what is buffered; returns false when the stream has failed.
  bool flush();
  // Makes room, so that writing `more` bytes allocates nothing.
  void reserve(std::size_t more);
  // Switches to block mode with a buffer of `capacity` bytes.
  void set_block_mode(std::size_t capacity);
  // Flushes, then returns to line mode.
  void set_line_mode();

  // The errno of the first failed write, 0 while none failed.
  int error() const { return m_error; }

 private:
  void write_out(std::string_view bytes);

  int m_fd;
  bool m_terminal = false;
  int m_error = 0;
  bool m_block = false;
  std::size_t m_capacity = 0;
  std::string m_buffer;
};

// Holds the number of each standard stream that is closed with a
// descriptor that can be neither read nor written, as a closed one: no
// file the process opens then takes that number, to be given what is
// written to the stream. Called first thing, before any thread starts.
void hold_closed_standard_streams();

// The process's standard output.
OutStream& standard_output();

// Standard error as a line-buffered stream: each complete line is written
// at once, in one call.
OutStream& standard_error();

// Writes `bytes` to standard output at once, past the stream (flush it
// first), for text whose loss does not matter: a failure is neither
// reported nor remembered.
void write_stdout_unchecked(std::string_view bytes);

// Writes `bytes` to standard error at once, unbuffered. Failures are
// ignored: there is nowhere left to report them.
void write_stderr(std::string_view bytes);

}  // namespace fyldra::sys
