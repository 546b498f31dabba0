// The grouped engine's shared vocabulary: the distinct files it sorts,
// their families, where a file's ends and middle lie, and how a block of
// one is read.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "search/identity.hpp"
#include "search/tuning.hpp"

namespace fyldra::search::engine {

// One distinct file (inode) to sort: a name of it in a directory and its
// identity from the status query just made.
struct ContentCandidate {
  std::string_view path;  // opened by, never through a link
  Identity identity;
  // Bytes its blocks take on disk: fewer than its size, and it may have
  // holes.
  std::uint64_t allocated = 0;
  std::uint64_t links = 0;  // its names, in the targets or not
};

// A distinct file among a size group's candidates.
inline constexpr std::size_t k_no_candidate = SIZE_MAX;

// A family of identical files within one size group.
using FamilyId = std::uint32_t;
inline constexpr FamilyId k_no_family = UINT32_MAX;

// What becomes of the files of families once they are sorted: closed, or
// kept open so that no other file can take their inode numbers while
// their names are replaced.
enum class FamilyFiles { close, keep_open };

// How the files of a set are reached to be read.
enum class SetAccess {
  open,        // every file open at once, each read through its descriptor
  apart,       // each opened for the visit that reads it, on a thread with
               // descriptors of its own, and again to confirm a match
  apart_kept,  // as `apart`, the bytes read kept in memory, so that the
               // match is confirmed without opening the file again
};

// Whether the bytes a set is read for are in memory already, or must be
// asked of the disk ahead, or were asked for already by the set's sweep
// over the disk (see Sweep).
enum class Warmth { warm, cold, swept };

// Where the ends and the middle of a file of `size` bytes lie.
struct Layout {
  std::uint64_t size = 0;
  std::uint64_t head_end = 0;   // the head is [0, head_end)
  std::uint64_t tail_from = 0;  // the tail is [tail_from, size)

  explicit Layout(std::uint64_t bytes)
      : size(bytes),
        head_end(std::min<std::uint64_t>(bytes, k_end_block)),
        tail_from(std::max<std::uint64_t>(
            head_end, bytes > k_end_block ? bytes - k_end_block : 0)) {}
  std::uint64_t middle() const { return tail_from - head_end; }
};

// Reads `size` bytes of candidate `member` at `offset` into `buffer`;
// false when it cannot (the member then drops out of its set).
using ReadBlock = std::function<bool(std::size_t member, char* buffer,
                                     std::size_t size, std::uint64_t offset)>;

// The first offset in [`from`, `to`) at which one of `members` may hold
// data; `to` when every one of them holds only holes there, which read as
// zeros alike.
using NextData =
    std::function<std::uint64_t(const std::vector<std::size_t>& members,
                                std::uint64_t from, std::uint64_t to)>;

}  // namespace fyldra::search::engine
