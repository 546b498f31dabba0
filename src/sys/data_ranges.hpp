// Where a file's data lies: the ranges that are not holes.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace fyldra::sys {

// Bytes [begin, end) of a file.
struct ByteRange {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  bool operator==(const ByteRange&) const = default;
};

// The ranges of the open `fd`'s first `size` bytes that hold data, in
// order, with holes (which read as zeros) between and around them, as
// SEEK_DATA and SEEK_HOLE tell; moves the file offset. Nothing when the
// file system cannot tell or the query fails: then every byte counts as
// data. A file system that keeps no holes tells one range of the whole.
std::optional<std::vector<ByteRange>> data_ranges(int fd, std::uint64_t size);

}  // namespace fyldra::sys
