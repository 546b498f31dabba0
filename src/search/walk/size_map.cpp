// The files of one set by size: its size groups.
#include "search/walk/size_map.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <memory>
#include <utility>

namespace fyldra::search::walk {

namespace {

// A file in discovery order: `place` is where it stands there.
struct SizedFile {
  std::uint64_t size;
  NodeId node;
  std::uint32_t place;
};

// Sorts `files` by size, keeping their order among equal sizes: a radix
// sort over the bits that some size has, a few passes over contiguous
// records where a comparison sort chases a million of them.
void sort_by_size(std::vector<SizedFile>& files) {
  constexpr int k_digit_bits = 11;
  constexpr std::size_t k_digits = std::size_t{1} << k_digit_bits;
  std::uint64_t any_bits = 0;
  for (const SizedFile& file : files) {
    any_bits |= file.size;
  }
  const int passes =
      (static_cast<int>(std::bit_width(any_bits)) + k_digit_bits - 1) /
      k_digit_bits;
  std::vector<SizedFile> other(files.size());
  std::vector<std::array<std::size_t, k_digits>> counts(
      static_cast<std::size_t>(passes));
  for (const SizedFile& file : files) {
    for (int p = 0; p < passes; ++p) {
      ++counts[p][(file.size >> (p * k_digit_bits)) & (k_digits - 1)];
    }
  }
  for (int p = 0; p < passes; ++p) {
    std::size_t next = 0;
    for (std::size_t& count : counts[p]) {
      next += std::exchange(count, next);
    }
    for (const SizedFile& file : files) {
      other[counts[p][(file.size >> (p * k_digit_bits)) & (k_digits - 1)]++] =
          file;
    }
    files.swap(other);
  }
}

}  // namespace

SizeMap size_map(CollectedFiles& collected) {
  std::vector<SizedFile> files(collected.files.size());
  {
    const Chunked<FileRecord> found = std::move(collected.files);
    const std::vector<std::uint32_t> discovered =
        std::move(collected.discovered);
    collected.files = {};
    collected.discovered = {};
    // `discovered` orders every file found: each place is taken once.
    for (std::size_t i = 0; i < found.size(); ++i) {
      files[discovered[i]] =
          SizedFile{found[i].size(), found[i].node(), discovered[i]};
    }
  }
  // Sorted by size, each group keeps discovery order, and its first
  // member's place orders the groups.
  sort_by_size(files);
  SizeMap groups;
  std::vector<std::uint32_t> first_found;
  for (std::size_t begin = 0; begin < files.size();) {
    const std::uint64_t size = files[begin].size;
    std::size_t end = begin + 1;
    while (end < files.size() && files[end].size == size) {
      ++end;
    }
    if (end - begin >= 2) {
      SizeGroup& group = groups.emplace_back();
      group.size = size;
      group.members.reserve(end - begin);
      for (std::size_t k = begin; k < end; ++k) {
        group.members.push_back(files[k].node);
      }
      first_found.push_back(files[begin].place);
    }
    begin = end;
  }
  files = {};
  std::vector<std::size_t> by_first(groups.size());
  for (std::size_t g = 0; g < by_first.size(); ++g) {
    by_first[g] = g;
  }
  std::sort(by_first.begin(), by_first.end(),
            [&](std::size_t a, std::size_t b) {
              return first_found[a] < first_found[b];
            });
  SizeMap ordered;
  ordered.reserve(groups.size());
  for (const std::size_t g : by_first) {
    ordered.push_back(std::move(groups[g]));
  }
  return ordered;
}

}  // namespace fyldra::search::walk
