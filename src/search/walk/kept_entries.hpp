// The entries of a listing worth keeping: its directories, and its
// regular files of at least the minimum size, each with its size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sys/dir.hpp"

namespace fyldra::search::walk {

// What an entry of a listing is, as far as the walk cares.
enum class EntryKind { other, file, dir };

// A kept entry of a listing: a file and its size, or a directory.
struct Kept {
  std::size_t entry = 0;  // its place in the listing
  EntryKind kind = EntryKind::file;
  std::uint64_t size = 0;  // a file's
};

// A listing, in the order the kernel yields it, and its entries worth
// keeping.
struct Listing {
  std::vector<sys::DirEntry> entries;
  std::vector<Kept> kept;
};

// Reads the listing of the open directory `dir` and keeps its directories
// and its regular files of `min_size` bytes or more, in listing order;
// every regular file, kept or not, is counted as seen in the live counts.
// Entries whose type the listing does not tell are asked for their status,
// on up to `threads` threads for a large listing. A listing of more than
// one read from the kernel is asked a piece at a time on other threads
// while the rest of it is read: a wide directory's listing takes about as
// long as its queries.
Listing list_kept_entries(int dir, std::uint64_t min_size, std::size_t threads);

}  // namespace fyldra::search::walk
