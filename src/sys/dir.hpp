// Directory listings, a piece at a time, straight from the kernel.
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

// Appends to `entries` the next piece of the listing of the open
// directory `fd` (what one read from the kernel yields), in the order the
// kernel yields it, without "." and "..": false, with nothing appended,
// at the end of the listing or on a read error, which ends the listing.
bool read_dir_piece(int fd, std::vector<DirEntry>& entries);

}  // namespace fyldra::sys
