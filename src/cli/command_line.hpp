// The command line: its words read into the parsed record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fyldra::cli {

// The parsed command line. Absent options stay absent; the driver supplies
// the defaults.
struct CLIArguments {
  std::uint8_t verbose = 0;
  std::uint8_t quiet = 0;
  bool no_brace_output = false;
  bool dry_run = false;
  bool prompt = false;
  std::optional<std::uint64_t> min_size;
  std::optional<std::string> separator;
  std::optional<std::string> argument_file;
  std::vector<std::string> targets;
};

enum class ParseKind { arguments, help, version, usage_error };

enum class UsageErrorKind {
  unexpected_argument,
  missing_value,
  invalid_value,
  repeated,
};

// What a usage error names: the word or option label, why an invalid value
// is invalid, and a suggested long name (possibly empty).
struct UsageError {
  UsageErrorKind kind = UsageErrorKind::unexpected_argument;
  std::string subject;
  std::string reason;
  std::string suggestion;
};

// The outcome of reading the words, before anything is printed.
struct ParseOutcome {
  ParseKind kind = ParseKind::arguments;
  CLIArguments arguments;
  UsageError error;
};

// Reads `words` (without the invocation name) by the program's option
// rules. Pure: prints nothing and ends nothing.
ParseOutcome parse_words(const std::vector<std::string>& words);

// Parses the process's command line (`argv[0]` is the invocation name).
// Returns the record; on help, version or a usage error it prints and ends
// the process with the matching status.
CLIArguments parse_command_line(int argc, char** argv);

}  // namespace fyldra::cli
