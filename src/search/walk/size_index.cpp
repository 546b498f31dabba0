// File sizes numbered in the order first met, up to a number of them.
#include "search/walk/size_index.hpp"

#include <bit>

namespace fyldra::search::walk {

namespace {

constexpr std::size_t k_first_slots = 64;

}  // namespace

SizeIndex::SizeIndex(std::size_t most)
    : m_most(most),
      m_shift(64 - std::countr_zero(k_first_slots)),
      m_sizes(k_first_slots),
      m_numbers(k_first_slots, k_free) {}

std::size_t SizeIndex::slot_of(std::uint64_t size) const {
  // Fibonacci hashing: sizes in steps of a block or a page still spread.
  std::size_t slot = (size * 0x9E3779B97F4A7C15ULL) >> m_shift;
  const std::size_t mask = m_sizes.size() - 1;
  while (m_numbers[slot] != k_free && m_sizes[slot] != size) {
    slot = (slot + 1) & mask;
  }
  return slot;
}

std::optional<std::uint32_t> SizeIndex::number(std::uint64_t size) {
  std::size_t slot = slot_of(size);
  if (m_numbers[slot] != k_free) {
    return m_numbers[slot];
  }
  if (m_count == m_most) {
    return std::nullopt;
  }
  // At most half full, so that a probe stays short.
  if (2 * (m_count + 1) > m_sizes.size()) {
    grow();
    slot = slot_of(size);
  }
  m_sizes[slot] = size;
  m_numbers[slot] = static_cast<std::uint32_t>(m_count);
  return static_cast<std::uint32_t>(m_count++);
}

std::uint32_t SizeIndex::find(std::uint64_t size) const {
  return m_numbers[slot_of(size)];
}

void SizeIndex::grow() {
  std::vector<std::uint64_t> sizes(2 * m_sizes.size());
  std::vector<std::uint32_t> numbers(2 * m_numbers.size(), k_free);
  sizes.swap(m_sizes);
  numbers.swap(m_numbers);
  --m_shift;
  for (std::size_t old = 0; old < sizes.size(); ++old) {
    if (numbers[old] != k_free) {
      const std::size_t slot = slot_of(sizes[old]);
      m_sizes[slot] = sizes[old];
      m_numbers[slot] = numbers[old];
    }
  }
}

}  // namespace fyldra::search::walk
