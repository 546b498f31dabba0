// The hash that sorts blocks of file contents into buckets.
#include "search/engine/block_hash.hpp"

#include <xxhash.h>

namespace fyldra::search::engine {

std::uint64_t block_hash(const char* data, std::size_t size) {
  return XXH3_64bits(data, size);
}

}  // namespace fyldra::search::engine
