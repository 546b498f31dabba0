// Read leases: being told that another process opens a file for writing.
#include "sys/lease.hpp"

#include <fcntl.h>
#include <signal.h>

#include <cerrno>
#include <mutex>

namespace fyldra::sys {

int take_read_lease(int fd) {
  // A lease break is announced with SIGIO, whose default action ends the
  // process; the break is seen by asking for the lease instead.
  static std::once_flag ignore_breaks;
  std::call_once(ignore_breaks, [] { (void)::signal(SIGIO, SIG_IGN); });
  return ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0 ? 0 : errno;
}

bool lease_held(int fd) {
  // A pending break shows as the type the lease is to become: none.
  return ::fcntl(fd, F_GETLEASE) == F_RDLCK;
}

}  // namespace fyldra::sys
