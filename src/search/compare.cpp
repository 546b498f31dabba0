// Two open files compared block by block, as the pair loop does.
#include "search/compare.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "search/counters.hpp"

namespace fyldra::search {

namespace {

constexpr std::size_t k_block = 1024;

}  // namespace

bool contents_equal(int first, int second) {
  std::array<char, k_block> a{};
  std::array<char, k_block> b{};
  for (;;) {
    const ssize_t got_a = ::read(first, a.data(), a.size());
    if (got_a < 0) {
      return false;
    }
    const ssize_t got_b = ::read(second, b.data(), b.size());
    if (got_b < 0) {
      return false;
    }
    // Bytes are counted before the comparison, so a differing block counts too, but a pass in
    // which either read failed does not.
    count_bytes_read(static_cast<std::uint64_t>(got_a + got_b));
    if (got_a != got_b) {
      return false;
    }
    // The counts are equal here, so 0 means both files ended in the same pass; this is the only
    // way to a true result.
    if (got_a == 0) {
      return true;
    }
    if (std::memcmp(a.data(), b.data(), static_cast<std::size_t>(got_a)) != 0) {
      return false;
    }
  }
}

bool same_contents(int first, int second, std::uint64_t size) {
  constexpr std::size_t k_stretch = std::size_t{64} * 1024;
  // Kept from call to call: a round may compare many small files.
  thread_local std::vector<char> a;
  // Both buffers are resized together, which is why checking the size of a alone is enough below.
  thread_local std::vector<char> b;
  const std::size_t buffer =
      static_cast<std::size_t>(std::min<std::uint64_t>(k_stretch, size + 1));
  if (a.size() < buffer) {
    a.resize(buffer);
    b.resize(buffer);
  }
  // One byte past the size: both must end there.
  for (std::uint64_t at = 0; at <= size; at += k_stretch) {
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(k_stretch, size + 1 - at));
    const ssize_t got_a =
        ::pread(first, a.data(), want, static_cast<off_t>(at));
    const ssize_t got_b =
        ::pread(second, b.data(), want, static_cast<off_t>(at));
    if (got_a < 0 || got_b < 0) {
      return false;
    }
    count_bytes_read(static_cast<std::uint64_t>(got_a + got_b));
    // The extra byte is asked for but must not arrive. For size 100, want is 101 and expected 100.
    // For size 65536, the first pass expects all 65536 bytes, and a second one asks for 1 at the
    // end and expects 0, so a file that has grown is told apart.
    const std::uint64_t expected = std::min<std::uint64_t>(want, size - at);
    // A short read is not retried: it counts as a difference, even if the bytes that did arrive
    // match. The length checks come first, so memcmp sees only bytes that both reads filled.
    if (static_cast<std::uint64_t>(got_a) != expected ||
        static_cast<std::uint64_t>(got_b) != expected ||
        std::memcmp(a.data(), b.data(), static_cast<std::size_t>(got_a)) != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace fyldra::search
