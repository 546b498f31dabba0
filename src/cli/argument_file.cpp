// The argument file: targets read from a file, one per line.
#include "cli/argument_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "present/quote.hpp"
#include "present/utf8.hpp"
#include "sys/end_process.hpp"
#include "sys/error_text.hpp"
#include "sys/fd.hpp"
#include "sys/out_stream.hpp"

namespace fyldra::cli {

namespace {

// Reads a regular file into one string per line and chooses between those lines and the command
// line's targets. read_argument_file collects bytes in fixed-size chunks, joins the pieces of a
// line that spans chunks, and hands each checked line to finish_line. gather_targets calls it only
// when an argument file was named, and turns a false return into a message and exit status 1.
constexpr std::size_t k_buffer_size = 8192;

// Strips "\r" only behind a removed "\n": "a\r\n" becomes "a", while a final "a\r" without a line
// feed keeps its "\r". A blank line is stored as an empty string. The clear gives the moved-from
// line a known state before the caller appends again.
void finish_line(std::string& line, std::vector<std::string>& lines) {
  if (!line.empty() && line.back() == '\n') {
    line.pop_back();
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
  }
  lines.push_back(std::move(line));
  line.clear();
}

}  // namespace

bool read_argument_file(const std::string& path,
                        std::vector<std::string>& lines, std::string& error) {
  struct stat status {};
  // c_str() ends at the first NUL, so such a path would otherwise name a different, shorter file.
  if (path.find('\0') != std::string::npos ||
      ::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    error = "File does not exist or is not a normal file (" +
            present::quoted_path(path) + ")";
    return false;
  }
  sys::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file) {
    error = "Could not open " + present::quoted_path(path);
    return false;
  }
  std::vector<std::string> result;
  std::string line;
  std::array<char, k_buffer_size> buffer{};
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      error = "Error reading line: " + sys::os_error_text(errno);
      return false;
    }
    if (got == 0) {
      break;
    }
    std::string_view chunk(buffer.data(), static_cast<std::size_t>(got));
    while (!chunk.empty()) {
      const std::size_t end = chunk.find('\n');
      // The line feed stays in the piece, because finish_line looks for it.
      const std::size_t take =
          end == std::string_view::npos ? chunk.size() : end + 1;
      line.append(chunk.substr(0, take));
      chunk.remove_prefix(take);
      if (end != std::string_view::npos) {
        // Checked per line, not per chunk, as a read may end in the middle of a multi-byte
        // character.
        if (!present::is_valid_utf8(line)) {
          error = "Error reading line: stream did not contain valid UTF-8";
          return false;
        }
        finish_line(line, result);
      }
    }
  }
  // Holds a last line without a line feed; a file ending in "\n" adds no extra entry.
  if (!line.empty()) {
    if (!present::is_valid_utf8(line)) {
      error = "Error reading line: stream did not contain valid UTF-8";
      return false;
    }
    finish_line(line, result);
  }
  lines = std::move(result);
  return true;
}

std::vector<std::string> gather_targets(const CLIArguments& args) {
  if (!args.argument_file) {
    return args.targets;
  }
  if (!args.targets.empty()) {
    sys::write_stderr(
        "No targets should be provided as cli arguments if arguments are "
        "being read from file\n");
    sys::end_process(1);
  }
  std::vector<std::string> lines;
  std::string error;
  if (!read_argument_file(*args.argument_file, lines, error)) {
    sys::write_stderr("Error reading argument file: " + error + "\n");
    sys::end_process(1);
  }
  return lines;
}

}  // namespace fyldra::cli
