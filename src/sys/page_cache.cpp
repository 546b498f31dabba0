// Whether a file's bytes are in memory already, and asking for them ahead.
#include "sys/page_cache.hpp"

#include <fcntl.h>
#include <sys/uio.h>

#include <cerrno>

namespace fyldra::sys {

bool must_wait_for(int fd, std::uint64_t offset) {
  char byte = 0;
  iovec probe{&byte, 1};
  return ::preadv2(fd, &probe, 1, static_cast<off_t>(offset), RWF_NOWAIT) < 0 &&
         errno == EAGAIN;
}

void read_ahead(int fd, std::uint64_t from, std::uint64_t length) {
  // Only a hint: where it is refused, the reads wait as they would anyway.
  (void)::posix_fadvise(fd, static_cast<off_t>(from),
                        static_cast<off_t>(length), POSIX_FADV_WILLNEED);
}

void read_through(int fd) {
  // Only a hint, as above.
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

}  // namespace fyldra::sys
