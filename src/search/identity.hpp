// What a file is known by: its identity as compared, and the keys that
// tell files and names apart.
#pragma once

#include <sys/stat.h>

#include <compare>
#include <cstdint>
#include <string>

namespace fyldra::search {

// What makes a file the one that was compared: if any of these changed,
// it is not. Owner, group and permission bits belong to it because a link
// would hand them to every name of the pair.
struct Identity {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_sec = 0;
  std::int64_t mtime_nsec = 0;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::uint32_t mode = 0;  // permission bits, set-id and sticky included

  bool operator==(const Identity&) const = default;
};

Identity identity_of(const struct stat& status);

// Bytes the blocks of the file of `status` take on disk.
inline std::uint64_t allocated_bytes(const struct stat& status) {
  return static_cast<std::uint64_t>(status.st_blocks) * 512;
}

// A file: its device and inode number.
struct InodeKey {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  auto operator<=>(const InodeKey&) const = default;
};

inline InodeKey inode_key(const Identity& file) {
  return InodeKey{file.dev, file.ino};
}

inline InodeKey inode_key(const struct stat& status) {
  return InodeKey{static_cast<std::uint64_t>(status.st_dev),
                  static_cast<std::uint64_t>(status.st_ino)};
}

// When the file of `status` last changed (its contents, names or
// attributes): its status change time, in nanoseconds of the real-time
// clock the kernel stamps it with.
std::int64_t changed_at(const struct stat& status);

// A name: the device and inode of the directory that holds it, and the
// entry. A directory reached through two paths (a bind mount) is one.
struct NameKey {
  std::uint64_t dir_dev = 0;
  std::uint64_t dir_ino = 0;
  std::string entry;
  auto operator<=>(const NameKey&) const = default;
};

}  // namespace fyldra::search
