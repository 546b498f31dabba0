// The files of one set by size: its size groups.
#include "search/walk/size_map.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <memory>
#include <optional>
#include <utility>

#include "search/tuning.hpp"
#include "search/walk/size_index.hpp"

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

// Puts `files` in discovery order, `places` giving each its place there:
// in place, a cycle of the permutation at a time, so that the files are
// never held twice over.
void put_in_discovery_order(Chunked<FileRecord>& files,
                            std::vector<std::uint32_t>& places) {
  for (std::size_t i = 0; i < places.size(); ++i) {
    while (places[i] != i) {
      const std::uint32_t to = places[i];
      std::swap(files[i], files[to]);
      std::swap(places[i], places[to]);
    }
  }
}

// The size groups of `files`, in discovery order, from their sizes
// numbered in the order first met: that is the groups' order, and a pass
// in that order puts each group's members in it too. None where the files
// have too many sizes.
std::optional<SizeMap> groups_by_number(const Chunked<FileRecord>& files) {
  SizeIndex index(files.size() / k_files_a_numbered_size +
                  k_sizes_numbered_anyway);
  std::vector<std::uint32_t> counts;  // by size number
  for (std::size_t place = 0; place < files.size(); ++place) {
    const std::optional<std::uint32_t> number =
        index.number(files[place].size());
    if (!number) {
      return std::nullopt;
    }
    if (*number == counts.size()) {
      counts.push_back(0);
    }
    ++counts[*number];
  }
  constexpr std::uint32_t k_alone = UINT32_MAX;
  std::vector<std::uint32_t> group_of(counts.size(), k_alone);
  SizeMap groups;
  for (std::size_t number = 0; number < counts.size(); ++number) {
    if (counts[number] >= 2) {
      group_of[number] = static_cast<std::uint32_t>(groups.size());
      groups.emplace_back().members.reserve(counts[number]);
    }
  }
  counts = {};
  for (std::size_t place = 0; place < files.size(); ++place) {
    const std::uint32_t group = group_of[index.find(files[place].size())];
    if (group != k_alone) {
      groups[group].size = files[place].size();
      groups[group].members.push_back(files[place].node());
    }
  }
  return groups;
}

// The size groups of `found`, in discovery order, by sorting the files by
// size: for files many of whose sizes are their own. `found` is let go
// before the sort, which holds the files twice.
SizeMap groups_by_sorting(Chunked<FileRecord> found) {
  std::vector<SizedFile> files(found.size());
  for (std::size_t place = 0; place < found.size(); ++place) {
    files[place] = SizedFile{found[place].size(), found[place].node(),
                             static_cast<std::uint32_t>(place)};
  }
  found = {};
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

}  // namespace

SizeMap size_map(CollectedFiles& collected) {
  Chunked<FileRecord> files = std::move(collected.files);
  {
    std::vector<std::uint32_t> places = std::move(collected.discovered);
    collected.files = {};
    collected.discovered = {};
    put_in_discovery_order(files, places);
  }
  if (std::optional<SizeMap> groups = groups_by_number(files)) {
    return std::move(*groups);
  }
  return groups_by_sorting(std::move(files));
}

}  // namespace fyldra::search::walk
