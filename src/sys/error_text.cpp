// The texts of operating-system errors as the program shows them.
#include "sys/error_text.hpp"

#include <cerrno>
#include <cstring>

namespace fyldra::sys {

// Turns errno values into text in two ways: short fixed names, with one shared text for the rest,
// and the system's own wording.
std::string error_kind_name(int error) {
  switch (error) {
    case EPIPE:
      return "broken pipe";
    case ENOSPC:
      return "no storage space";
    case EBADF:
      return "bad file descriptor";
    case EINTR:
      return "operation interrupted";
    case EAGAIN:
      return "operation would block";
    case EIO:
      return "input/output error";
    default:
      return "uncategorized error";
  }
}

// ENOENT, 2 on Linux, gives "No such file or directory (os error 2)" in the C locale.
std::string os_error_text(int error) {
  return std::string(std::strerror(error)) + " (os error " +
         std::to_string(error) + ")";
}

}  // namespace fyldra::sys
