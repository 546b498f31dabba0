// Any file contents: either an error text or lines that are UTF-8, hold no
// line feed, and number the line feeds plus an unterminated last line.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/argument_file.hpp"
#include "present/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = memfd_create("argument-file", MFD_CLOEXEC);
  if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size)) {
    std::abort();
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  std::vector<std::string> lines;
  std::string error;
  if (fyldra::cli::read_argument_file(path, lines, error)) {
    std::size_t feeds = 0;
    for (std::size_t i = 0; i < size; ++i) {
      feeds += data[i] == '\n' ? 1 : 0;
    }
    const std::size_t expected = feeds + (size > 0 && data[size - 1] != '\n' ? 1 : 0);
    if (lines.size() != expected) {
      std::abort();
    }
    for (const std::string& line : lines) {
      if (line.find('\n') != std::string::npos ||
          !fyldra::present::is_valid_utf8(line)) {
        std::abort();
      }
    }
  } else if (error.rfind("Error reading line: ", 0) != 0) {
    std::abort();
  }
  close(fd);
  return 0;
}
