// The files of a size group held open from their comparison until its
// names are replaced.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "search/identity.hpp"
#include "sys/fd.hpp"

namespace fyldra::search::engine {

// Files held open since they were compared. While one is open no other
// file can take its inode number, so a name found to name one of these
// numbers names that very file. Another file may come to have the number
// and the status of one not held (numbers are given again at once, and
// times are coarse), so a file not held must be compared again before it
// is joined. Owns its descriptors.
class PinnedFiles {
 public:
  PinnedFiles() = default;
  // Takes over `files`, each open as the file its key names.
  explicit PinnedFiles(std::vector<std::pair<InodeKey, sys::Fd>> files);

  // Whether `file` is one of those held.
  bool holds(const Identity& file) const;
  std::size_t size() const { return m_files.size(); }

  // Closes every file, on up to `threads` threads: a close costs about as
  // much as an open.
  void close(std::size_t threads);

 private:
  std::vector<std::pair<InodeKey, sys::Fd>> m_files;  // sorted by key
};

}  // namespace fyldra::search::engine
