// Words separated by NUL bytes go through the parser core; every outcome
// must be well formed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/command_line.hpp"
#include "cli/usage.hpp"

// Cuts the input at its NUL bytes into words, parses them and aborts, which the fuzzer records as
// a crash, when a usage error's message or the number of targets breaks its rule.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One empty word to start with, so n NULs give n + 1 words: "a\0\0b" becomes "a", "", "b", and
  // empty input one empty word.
  std::vector<std::string> words(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      words.emplace_back();
    } else {
      words.back().push_back(static_cast<char>(data[i]));
    }
  }
  const fyldra::cli::ParseOutcome outcome = fyldra::cli::parse_words(words);
  if (outcome.kind == fyldra::cli::ParseKind::usage_error) {
    for (const bool colour : {false, true}) {
      const std::string message = fyldra::cli::usage_message(outcome.error, colour);
      // rfind from position 0 can match only at the start. An empty message fails here first, so
      // back() is never called on it.
      if (message.rfind(colour ? "\x1b[1;31merror:" : "error:", 0) != 0 ||
          message.back() != '\n') {
        std::abort();
      }
    }
  }
  // An upper bound only, since words may also be options: three words may give at most three
  // targets.
  if (outcome.kind == fyldra::cli::ParseKind::arguments &&
      outcome.arguments.targets.size() > words.size()) {
    std::abort();
  }
  return 0;
}
