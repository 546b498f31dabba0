// The hash that sorts blocks of file contents into buckets.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fyldra::search::engine {

// A 64-bit hash of `size` bytes at `data`, used only to sort blocks into
// buckets: equality is always confirmed byte for byte. XXH3 from libxxhash.
std::uint64_t block_hash(const char* data, std::size_t size);

}  // namespace fyldra::search::engine
