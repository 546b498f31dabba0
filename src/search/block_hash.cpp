/*
 * Turns a block of bytes into a 64-bit value, with XXH3 where the build has xxHash and a
 * multiply-and-xor mix otherwise, so values must not be carried from one build to another.
 */
#include "search/block_hash.hpp"

#ifdef FYLDRA_HAVE_XXHASH
#include <xxhash.h>
#else
#include <cstring>
#endif

namespace fyldra::search {

#ifdef FYLDRA_HAVE_XXHASH

std::uint64_t block_hash(const char* data, std::size_t size) {
  return XXH3_64bits(data, size);
}

#else

std::uint64_t block_hash(const char* data, std::size_t size) {
  constexpr std::uint64_t k_multiplier = 0x9E3779B97F4A7C15ULL;
  std::uint64_t hash = size * k_multiplier;
  std::size_t pos = 0;
  for (; pos + 8 <= size; pos += 8) {
    std::uint64_t word = 0;
    // memcpy allows data at any alignment; the word takes the machine's byte order.
    std::memcpy(&word, data + pos, 8);
    hash = (hash ^ word) * k_multiplier;
    hash ^= hash >> 29;
  }
  for (; pos < size; ++pos) {
    hash = (hash ^ static_cast<unsigned char>(data[pos])) * k_multiplier;
  }
  return hash ^ (hash >> 32);
}

#endif

}  // namespace fyldra::search
