// The file attributes that keep names from being changed.
#include "sys/file_attributes.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cstdint>

#include "sys/fd.hpp"

namespace fyldra::sys {

bool append_only_or_immutable(int fd) {
  constexpr std::uint64_t k_locked = STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;
  struct statx status {};
  // statx tells without a readable descriptor on the file systems that
  // report these attributes there (ext4, xfs, btrfs).
  if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, 0, &status) == 0 &&
      (status.stx_attributes_mask & k_locked) == k_locked) {
    return (status.stx_attributes & k_locked) != 0;
  }
  // Elsewhere the flags are read from the file itself.
  const Fd readable(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  int flags = 0;
  if (!readable || ::ioctl(readable.get(), FS_IOC_GETFLAGS, &flags) != 0) {
    return false;
  }
  return (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
}

}  // namespace fyldra::sys
