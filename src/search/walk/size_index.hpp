// File sizes numbered in the order first met, up to a number of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace fyldra::search::walk {

// A table of open addressing from a size to its number: a tree's sizes are
// few beside its files, as files pile up at the sizes small files have, so
// numbering them costs far less than sorting the files. It holds at most
// `most` sizes; beyond that the caller is better off sorting.
class SizeIndex {
 public:
  explicit SizeIndex(std::size_t most);

  // The number of `size`, the next one where it is new; none where it is
  // new and the table holds `most` sizes already.
  std::optional<std::uint32_t> number(std::uint64_t size);
  // The number of `size`, which must have one.
  std::uint32_t find(std::uint64_t size) const;
  // How many sizes have a number.
  std::size_t count() const { return m_count; }

 private:
  static constexpr std::uint32_t k_free = UINT32_MAX;

  std::size_t slot_of(std::uint64_t size) const;
  void grow();

  std::size_t m_most;
  std::size_t m_count = 0;
  int m_shift = 0;  // a slot is the top bits of the size's hash
  std::vector<std::uint64_t> m_sizes;
  std::vector<std::uint32_t> m_numbers;  // by slot; k_free where free
};

}  // namespace fyldra::search::walk
