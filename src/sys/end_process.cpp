// The one way the process ends.
#include "sys/end_process.hpp"

#include <cstdlib>

#include "sys/error_text.hpp"
#include "sys/out_stream.hpp"
#include "sys/status_line.hpp"

namespace fyldra::sys {

// Settles the terminal and the buffered output by hand, because `_Exit` runs no destructors or
// atexit handlers.
void end_process(int status, OutputFailure failure) {
  status_line().erase();
  OutStream& out = standard_output();
  // The flush stands first so that it runs under `ignore` too.
  if (!out.flush() && failure == OutputFailure::report) {
    write_stderr("error: " + error_kind_name(out.error()) + "\n");
    if (status == 0) {
      status = 1;
    }
  }
  std::_Exit(status);
}

}  // namespace fyldra::sys
