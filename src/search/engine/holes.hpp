// Reading files around their holes: the ranges that hold data are read,
// the holes between them taken as the zeros they read as.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sys/data_ranges.hpp"

namespace fyldra::search::engine {

// Where a file's data lies, in order; every other byte up to its size is
// a hole.
using DataMap = std::vector<sys::ByteRange>;

// Reads `size` bytes at `offset` of the open `fd`, whose data lies as
// `data` says, into `buffer`: the data exactly (false on a failure or a
// short read), the holes as zeros without reading them.
bool read_around_holes(int fd, const DataMap& data, char* buffer,
                       std::size_t size, std::uint64_t offset);

// The first offset at or after `from` at which `data` holds data; UINT64_MAX
// when none does.
std::uint64_t next_data_at(const DataMap& data, std::uint64_t from);

// The ranges of [`from`, `to`) that hold data in one of `maps` at least,
// in order, each range once.
DataMap data_in_any(const std::vector<const DataMap*>& maps, std::uint64_t from,
                    std::uint64_t to);

}  // namespace fyldra::search::engine
