// What the engine asks the disk for ahead of reading it, and when: the one
// place that decides which bytes are asked for together.
#pragma once

#include <cstdint>
#include <vector>

#include "search/engine/types.hpp"

namespace fyldra::search::engine {

// Whether the ends of a set's files, of which `fd` is the first open (-1
// where it cannot be opened), are not in memory yet: a read of its first
// byte that may not wait finds nothing.
bool ends_are_cold(int fd, const Layout& layout);

// Asks for the ends of the file open as `fd` (nothing where it is -1); a
// short file whole, in one read, its middle with its ends.
void ask_for_ends(int fd, const Layout& layout);

// Asks for the ends of the open files `fds` (-1: not open) at once, so
// that the disk serves them together rather than one after another. A
// hint starts its reads before it returns, and waits while the disk's
// queue is full: given for a few files at a time, just before they are
// read, the hints never hold up the reading that shows progress.
void ask_for_ends(const std::vector<int>& fds, const Layout& layout);

// Asks for the first stretch of the middle of the file open as `fd`, whose
// ends tie with another file's: such files mostly tie whole, and their
// middles, read next, then come in the same trip to the disk as the ends
// still being read. No more than a stretch: files alike at both ends may
// still differ at the middle's first block.
void ask_for_first_stretch(int fd, const Layout& layout);

// Bytes [from, to) of the file open as `fd`.
struct WantedRange {
  int fd = -1;
  std::uint64_t from = 0;
  std::uint64_t to = 0;
};

// Asks for all of `wanted` at once, so that the disk serves the reads of
// several files together rather than a block of one after a block of
// another; nothing where the first range is in memory to its end already
// (its first bytes often are, read ahead with the head).
void ask_for_ranges(const std::vector<WantedRange>& wanted);

// Tells that each of the open files `fds`, whose middles are long, will be
// read through, so that each read is met further ahead.
void ask_to_read_through(const std::vector<int>& fds, const Layout& layout);

}  // namespace fyldra::search::engine
