#include "cli/prompt.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "present/quote.hpp"
#include "present/utf8.hpp"
#include "sys/out_stream.hpp"

namespace fyldra::cli {

namespace {

[[noreturn]] void end(int status) {
  sys::standard_output().flush();
  std::_Exit(status);
}

}  // namespace

void prompt_confirm(const std::vector<TargetSet>& sets) {
  sys::OutStream& out = sys::standard_output();
  out.write(
      "Are you sure you want to link all duplicates in each of these sets of "
      "targets?\n");
  for (const TargetSet& set : sets) {
    std::vector<std::string> texts;
    texts.reserve(set.targets.size());
    for (const std::string& target : set.targets) {
      texts.push_back(present::path_text(target).str());
    }
    out.write("  " + present::shell_join(texts) + "\n");
  }
  out.write("> ");
  out.flush();

  // One byte at a time, so that nothing past the answer line is consumed.
  std::string answer;
  for (;;) {
    char byte = 0;
    const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      // No standard input at all reads as end of input: a no.
      if (errno == EBADF) {
        break;
      }
      sys::write_stderr("Problem reading input\n");
      end(1);
    }
    if (got == 0) {
      break;
    }
    answer.push_back(byte);
    if (byte == '\n') {
      break;
    }
  }
  if (!present::is_valid_utf8(answer)) {
    sys::write_stderr("Problem reading input\n");
    end(1);
  }
  // Lower-casing maps only Y and y to a text that starts with the byte y.
  if (answer.empty() || (answer[0] != 'y' && answer[0] != 'Y')) {
    end(0);
  }
}

}  // namespace fyldra::cli
