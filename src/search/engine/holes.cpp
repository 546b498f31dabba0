// Reading files around their holes: the ranges that hold data are read,
// the holes between them taken as the zeros they read as.
#include "search/engine/holes.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "search/counters.hpp"

namespace fyldra::search::engine {

namespace {

// The first range of `data` that ends after `at`.
DataMap::const_iterator range_after(const DataMap& data, std::uint64_t at) {
  // The search needs ends in ascending order, which ordered ranges that don't overlap give. A
  // range ending exactly at `at` is passed over: with [0,4) and [8,12), 4 finds the second.
  return std::upper_bound(
      data.begin(), data.end(), at,
      [](std::uint64_t offset, const sys::ByteRange& range) {
        return offset < range.end;
      });
}

bool read_exactly(int fd, char* buffer, std::size_t size,
                  std::uint64_t offset) {
  std::size_t got = 0;
  while (got < size) {
    // pread may return less than asked, hence the loop; it leaves the descriptor's own file
    // position alone.
    const ssize_t n =
        ::pread(fd, buffer + got, size - got, static_cast<off_t>(offset + got));
    // Zero means the file ended before the range did, and fails like an error.
    if (n <= 0) {
      return false;
    }
    got += static_cast<std::size_t>(n);
  }
  count_bytes_read(got);
  return true;
}

}  // namespace

bool read_around_holes(int fd, const DataMap& data, char* buffer,
                       std::size_t size, std::uint64_t offset) {
  const std::uint64_t end = offset + size;
  std::uint64_t at = offset;
  // With data at [4,8), 10 bytes from offset 2 become zeros for [2,4), a read of [4,8), then zeros
  // for [8,12).
  for (auto range = range_after(data, at); at < end; ++range) {
    const std::uint64_t data_from =
        range == data.end() ? end : std::clamp(range->begin, at, end);
    std::memset(buffer + (at - offset), 0,
                static_cast<std::size_t>(data_from - at));
    at = data_from;
    // Past the last range `data_from` is `end`, so this also leaves before `range` is dereferenced
    // or advanced at data.end().
    if (at == end) {
      break;
    }
    const std::uint64_t data_to = std::min(range->end, end);
    if (!read_exactly(fd, buffer + (at - offset),
                      static_cast<std::size_t>(data_to - at), at)) {
      return false;
    }
    at = data_to;
  }
  return true;
}

std::uint64_t next_data_at(const DataMap& data, std::uint64_t from) {
  const auto range = range_after(data, from);
  // An offset already inside a range is its own answer.
  return range == data.end() ? UINT64_MAX : std::max(range->begin, from);
}

DataMap data_in_any(const std::vector<const DataMap*>& maps, std::uint64_t from,
                    std::uint64_t to) {
  DataMap all;
  for (const DataMap* map : maps) {
    for (auto range = range_after(*map, from);
         range != map->end() && range->begin < to; ++range) {
      all.push_back(sys::ByteRange{std::max(range->begin, from),
                                   std::min(range->end, to)});
    }
  }
  // Once sorted by begin, a range can only meet the last merged one.
  std::sort(all.begin(), all.end(),
            [](const sys::ByteRange& a, const sys::ByteRange& b) {
              return a.begin < b.begin;
            });
  DataMap merged;
  for (const sys::ByteRange& range : all) {
    // Touching ranges join too: [0,4) and [4,8) give [0,8). The max keeps the longer end when one
    // range lies inside another.
    if (!merged.empty() && range.begin <= merged.back().end) {
      merged.back().end = std::max(merged.back().end, range.end);
    } else {
      merged.push_back(range);
    }
  }
  return merged;
}

}  // namespace fyldra::search::engine
