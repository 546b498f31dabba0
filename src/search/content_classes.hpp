#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "search/dir_cache.hpp"
#include "search/file_access.hpp"

namespace fyldra::search {

// One distinct file (inode) to classify: a path that names it and its
// identity from the status query just made.
struct ContentCandidate {
  const std::string* path = nullptr;
  Identity identity;
};

inline constexpr std::uint32_t k_no_class = UINT32_MAX;

// Partitions `candidates` into classes of identical contents and returns
// one class number per candidate, or k_no_class for a file that matches no
// other, cannot be opened, is not a regular file or is no longer the file
// its identity describes. Every byte is read at most once (unless one step
// meets more distinct blocks than its buffer budget holds: then a block is
// read again to confirm a match): a small first block of each file, then
// larger blocks only while files are still tied.
// Blocks are bucketed by a hash and always confirmed byte for byte, so a
// hash collision never joins different files. At most `max_open_files` are
// open and a few MiB buffered at any time.
std::vector<std::uint32_t> classify_contents(
    const std::vector<ContentCandidate>& candidates, DirCache& dirs,
    std::size_t max_open_files);

}  // namespace fyldra::search
