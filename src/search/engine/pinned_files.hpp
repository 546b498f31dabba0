// The files of a size group held open from their comparison until its
// names are replaced.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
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

  // Whether `file` is one of those held, and not let go.
  bool holds(const Identity& file) const;
  std::size_t size() const { return m_keys.size(); }

  // Closes `file` where it is held, on any thread, and holds it no more: a
  // duplicate whose names are all replaced is freed by its last close,
  // which takes a while, and is best paid as each is replaced.
  void let_go(const Identity& file);

  // Closes every file, on up to `threads` threads: a close costs about as
  // much as an open.
  void close(std::size_t threads);

 private:
  // The slot of `file`'s key; size() where it is not held.
  std::size_t slot(const Identity& file) const;

  std::vector<InodeKey> m_keys;  // sorted
  std::vector<sys::Fd> m_files;  // by slot
  // Set once a slot's file is let go, before it is closed: only the thread
  // that sets it touches the file.
  std::unique_ptr<std::atomic<bool>[]> m_gone;
};

}  // namespace fyldra::search::engine
