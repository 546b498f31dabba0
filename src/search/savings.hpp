// What a run frees: the files all of whose names it replaced, and the
// room they took.
#pragma once

#include <cstdint>
#include <string_view>

#include "search/identity.hpp"

namespace fyldra::search {

// Files freed, or that a dry run would free, and the bytes their blocks
// took, less the files and bytes of copies made in place of names.
struct Savings {
  std::int64_t files = 0;
  std::int64_t bytes = 0;
};

// A name of `file`, open as `fd`, was replaced (by a link or a copy); the
// file had `links` names and its blocks took `allocated` bytes when its
// name was held. A file is freed once as many of its names were replaced
// as it had when the first of them was: names outside the targets keep it.
// The name is counted as linked too (see `count_name_linked`). Safe from
// any thread.
void count_replaced_name(const InodeKey& file, std::uint64_t links,
                         std::uint64_t allocated, int fd);

// The bytes that go with the last name of `file`, open as `fd`, whose
// blocks take `allocated` bytes: those that no other file or snapshot
// shares (a reflinked copy's blocks stay with the file they were copied
// from). Where a file system shares blocks without saying which, all.
std::uint64_t bytes_freed(const InodeKey& file, std::uint64_t allocated,
                          int fd);

// The same of a file not open, opened by `path` only where its file system
// may share blocks.
std::uint64_t bytes_freed(const InodeKey& file, std::uint64_t allocated,
                          std::string_view path);

// A copy, whose blocks take `allocated` bytes, was made in place of a name.
void count_copy(std::uint64_t allocated);

// A dry run would free `files` files taking `bytes` bytes.
void count_would_free(std::uint64_t files, std::uint64_t bytes);

// What the run has freed so far, or in a dry run would free.
Savings savings();

}  // namespace fyldra::search
