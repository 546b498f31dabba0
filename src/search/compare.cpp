// Two open files compared block by block, as the pair loop does.
#include "search/compare.hpp"

#include <unistd.h>

#include <array>
#include <cstring>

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
    counters().bytes_read += static_cast<std::uint64_t>(got_a + got_b);
    if (got_a != got_b) {
      return false;
    }
    if (got_a == 0) {
      return true;
    }
    if (std::memcmp(a.data(), b.data(), static_cast<std::size_t>(got_a)) != 0) {
      return false;
    }
  }
}

}  // namespace fyldra::search
