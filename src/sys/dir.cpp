// Directory listings, a piece at a time, straight from the kernel.
#include "sys/dir.hpp"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace fyldra::sys {

namespace {

// The layout the getdents64 system call writes.
struct LinuxDirent64 {
  std::uint64_t d_ino;
  std::int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[1];
};

}  // namespace

bool read_dir_piece(int fd, std::vector<DirEntry>& entries) {
  // Large enough that a typical directory needs one or two calls. On the
  // stack, not among the thread's own variables: those are cleared, page
  // by page, as every thread starts, and the threads linking size groups
  // list no directory.
  alignas(8) std::array<char, std::size_t{64} * 1024> buffer;
  long got = 0;
  do {
    got = ::syscall(SYS_getdents64, fd, buffer.data(), buffer.size());
  } while (got < 0 && errno == EINTR);
  if (got <= 0) {
    return false;
  }
  for (long offset = 0; offset < got;) {
    LinuxDirent64 record{};
    std::memcpy(&record, buffer.data() + offset,
                offsetof(LinuxDirent64, d_name));
    const char* name = buffer.data() + offset + offsetof(LinuxDirent64, d_name);
    offset += record.d_reclen;
    if (name[0] == '.' &&
        (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
      continue;
    }
    entries.push_back(DirEntry{std::string(name), record.d_type, record.d_ino});
  }
  return true;
}

}  // namespace fyldra::sys
