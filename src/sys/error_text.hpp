// The texts of operating-system errors as the program shows them.
#pragma once

#include <string>

namespace fyldra::sys {

// The short lower-case name of an I/O failure, as shown after "error: "
// ("broken pipe" for EPIPE).
std::string error_kind_name(int error);

// The operating system's text for `error`, followed by " (os error N)".
std::string os_error_text(int error);

}  // namespace fyldra::sys
