// Whether a file's bytes are in memory already, and asking for them ahead.
#pragma once

#include <cstdint>

namespace fyldra::sys {

// Whether reading the byte at `offset` of the open file `fd` would wait
// for the disk: a read that may not wait finds nothing there.
bool must_wait_for(int fd, std::uint64_t offset);

// Asks for the `length` bytes of `fd` from `from` on to be read into
// memory, without waiting for them: given for many at once, the disk
// serves them together rather than one read after another.
void read_ahead(int fd, std::uint64_t from, std::uint64_t length);

// Tells that the open file `fd` will be read from its start to its end, so
// that the file system reads further ahead of each read.
void read_through(int fd);

}  // namespace fyldra::sys
