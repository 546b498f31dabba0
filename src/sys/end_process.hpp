// The one way the process ends.
#pragma once

namespace fyldra::sys {

enum class OutputFailure {
  report,  // a failed standard output is an error of the run
  ignore,  // nobody is left to read it (the help screen)
};

// Ends the process with `status`. The status line is erased and standard
// output flushed first; if standard output has failed, now or earlier (a
// closed pipe, a full disk), "error: " and the failure's short name go to
// standard error, once, and a status of 0 becomes 1.
[[noreturn]] void end_process(int status,
                              OutputFailure failure = OutputFailure::report);

}  // namespace fyldra::sys
