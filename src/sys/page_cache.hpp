// Whether a file's bytes are in memory already, asking for them ahead, and
// how much memory there is for them.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace fyldra::sys {

// Whether reading the byte at `offset` of the open file `fd` would wait
// for the disk: a read that may not wait finds nothing there.
bool must_wait_for(int fd, std::uint64_t offset);

// Whether the page holding the byte at `offset` of the open file `fd` is
// in memory whole, asked without reading it (which would bring it in);
// false where that cannot be asked, and for a page of which only some
// blocks are (written in part, where blocks are smaller than pages).
bool in_memory(int fd, std::uint64_t offset);

// Asks for the `length` bytes of `fd` from `from` on to be read into
// memory, without waiting for them: given for many at once, the disk
// serves them together rather than one read after another. A long range
// is asked for in pieces, each no more than its device reads for a hint.
void read_ahead(int fd, std::uint64_t from, std::uint64_t length);

// Waits until the byte at `offset` of the open file `fd` is in memory,
// reading it from the disk if it was not asked for.
void wait_for(int fd, std::uint64_t offset);

// Tells that the open file `fd` will be read from its start to its end, so
// that the file system reads further ahead of each read.
void read_through(int fd);

// Nanoseconds from asking for the first `length` bytes of each of the open
// `files` at once until the first byte of every one of them is in memory.
std::int64_t ns_to_fetch(const std::vector<int>& files, std::uint64_t length);

// The bytes of memory that could be given to the page cache without
// swapping (MemAvailable); nothing where the system does not say.
std::optional<std::uint64_t> available_memory();

}  // namespace fyldra::sys
