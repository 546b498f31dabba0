// The confirmation asked once before anything is resolved or changed.
#include "cli/prompt.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "present/quote.hpp"
#include "present/utf8.hpp"
#include "sys/end_process.hpp"
#include "sys/out_stream.hpp"

namespace fyldra::cli {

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
  // A user who could not be shown the question has not agreed to anything.
  if (!out.flush()) {
    sys::end_process(1);
  }
  // The prompt itself may be lost without harm; its failure is not kept.
  sys::write_stdout_unchecked("> ");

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
      sys::end_process(1);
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
    sys::end_process(1);
  }
  // Yes is an answer whose lower case starts with the byte y: no character
  // but Y and y has a lower case that does.
  if (answer.empty() || (answer[0] != 'y' && answer[0] != 'Y')) {
    sys::end_process(0);
  }
}

}  // namespace fyldra::cli
