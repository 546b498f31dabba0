// Where a file's data lies: the ranges that are not holes.
#include "sys/data_ranges.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace fyldra::sys {

std::optional<std::vector<ByteRange>> data_ranges(int fd, std::uint64_t size) {
  std::vector<ByteRange> ranges;
  std::uint64_t at = 0;
  while (at < size) {
    const off_t data = ::lseek(fd, static_cast<off_t>(at), SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) {
        break;  // a hole to the end
      }
      return std::nullopt;
    }
    const off_t hole = ::lseek(fd, data, SEEK_HOLE);
    if (hole < 0 || hole <= data) {
      return std::nullopt;
    }
    const auto begin = static_cast<std::uint64_t>(data);
    const std::uint64_t end = std::min(static_cast<std::uint64_t>(hole), size);
    if (begin >= size) {
      break;
    }
    ranges.push_back(ByteRange{begin, end});
    at = end;
  }
  return ranges;
}

}  // namespace fyldra::sys
