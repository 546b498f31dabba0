// Sorting the files of a size group into classes of identical contents.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "search/dir_cache.hpp"
#include "search/file_access.hpp"

namespace fyldra::search {

// One distinct file (inode) to classify: a name of it in a directory, its
// identity from the status query just made and, when the caller kept it
// open, the file.
struct ContentCandidate {
  NodeId dir = 0;
  const char* name = "";
  Identity identity;
  sys::Fd file;
};

inline constexpr std::uint32_t k_no_class = UINT32_MAX;

// Partitions `candidates` (files of one size) into classes of identical
// contents, one owner, group and mode and one set of extended attributes,
// and returns one class number per candidate, or k_no_class for a file
// that matches no other, cannot be opened, is not a regular file, is no
// longer the file its identity describes, reads shorter or longer than its
// size or whose extended attributes cannot be read. The files open in
// `candidates` are taken over (and closed when their class is known). Files are
// compared at their first and last 4 KiB, then through the middle in blocks
// that grow while they stay tied, and are read no further once they match no
// other. Every byte is read at most once (unless one step meets more distinct
// blocks than its copy budget holds: then a block is read again to confirm a
// match). A block is compared with the previous file's first and sorted by a
// hash only when it differs; equality is always confirmed byte for byte, so a
// hash collision never joins different files. A long middle of files that are
// still tied is compared on up to `threads` threads, each taking one stretch.
// At most `max_open_files` files are open at any time.
std::vector<std::uint32_t> classify_contents(
    std::vector<ContentCandidate>& candidates, DirCache& dirs,
    std::size_t max_open_files, std::size_t threads);

}  // namespace fyldra::search
