// Running the built binary with chosen streams, user, limits and signals.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace fyldra::test {

// How to start the binary under test.
struct RunOptions {
  std::vector<std::string> args;  // without the program name
  std::optional<std::string>
      stdin_data;  // nothing: standard input is /dev/null
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
  std::string cwd;  // empty: the test's own
  // uid and gid 65534 (root only), from a copy of the binary they can reach
  bool as_nobody = false;
  bool stderr_on_terminal = false;  // a pseudo-terminal in raw mode
  int terminal_columns = 80;        // its width
  bool stdout_closed = false;  // the reading end is closed before it starts
  int timeout_seconds = 60;
  std::optional<int> open_file_limit;       // RLIMIT_NOFILE, soft and hard
  std::optional<long> process_limit;        // RLIMIT_NPROC, soft and hard
  std::optional<long> address_space_limit;  // RLIMIT_AS in bytes
  int signal_number = 0;  // sent `signal_after_ms` after the start
  int signal_after_ms = 0;
};

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or -1 when ended by a signal
  int signal = 0;
  bool timed_out = false;
  long peak_memory_kib = 0;  // the largest resident set it had
};

// Runs fyldra_binary() and collects exactly what it wrote and how it ended.
RunResult run_fyldra(const RunOptions& options);

// Runs fyldra_binary() with `args` and every other option as it is.
RunResult run(std::vector<std::string> args);

// Loads the race shim (e2e/race_shim.cpp) into the run, which its
// FYLDRA_TEST_* variables in `options.env` then steer; from a copy that
// uid 65534 can reach where `options.as_nobody` is set already.
void load_race_shim(RunOptions& options);

// The path of the binary under test: $FYLDRA_BINARY when set and not
// empty, else the one this build made.
const char* fyldra_binary();

}  // namespace fyldra::test
