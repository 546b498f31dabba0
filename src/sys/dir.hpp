// Directory listings read whole, straight from the kernel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fyldra::sys {

// One directory entry as the listing yields it; `type` is the d_type hint
// (DT_UNKNOWN when the file system gives none), `ino` its inode number.
struct DirEntry {
  std::string name;
  unsigned char type = 0;
  std::uint64_t ino = 0;
};

// Reads the whole listing of the open directory `fd`, in the order the
// kernel yields it, without "." and "..". A read error ends the listing:
// the entries read before it are kept.
std::vector<DirEntry> read_dir_entries(int fd);

}  // namespace fyldra::sys
