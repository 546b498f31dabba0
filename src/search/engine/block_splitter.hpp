// Splitting sets of files that read alike by the bytes of one stretch of
// them, block by block, each byte compared for real.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "search/engine/types.hpp"

namespace fyldra::search::engine {

// Members that still read alike, and from where on they are compared.
struct TiedSet {
  std::vector<std::size_t> members;
  std::uint64_t from = 0;  // next byte to compare
};

// Splits sets of tied members by their bytes: each block of each member is
// compared with the previous member's first (files that tie usually tie
// with their neighbour) and sorted by a hash only when it differs; equality
// is always confirmed byte for byte, so a hash collision never joins
// different files. Members whose block cannot be read drop out. Memory
// stays within the copy budget: past it, a block is read again to confirm
// a match, the one case in which bytes are read twice. One splitter per
// thread: its buffers are its own.
class BlockSplitter {
 public:
  // Takes a set of two or more members that read alike to the end.
  using Done = std::function<void(std::vector<std::size_t> alike)>;

  explicit BlockSplitter(ReadBlock read) : m_read(std::move(read)) {}

  // Reads with `read` from now on; the buffers stay, for the next split.
  void set_read(ReadBlock read) { m_read = std::move(read); }
  // Skips, from now on, the stretches that `next` says hold only holes in
  // every member of a set: they read alike, as zeros. Without it every
  // block is read.
  void set_next_data(NextData next) { m_next_data = std::move(next); }

  // Splits `set` by its bytes from `set.from` up to `to`, in blocks of
  // `block` bytes, depth first, and hands each set that reads alike to the
  // end to `done` (sets of one are dropped). Returns early once a stop
  // signal has arrived.
  void split(TiedSet set, std::uint64_t to, std::size_t block,
             const Done& done);

 private:
  // Memory for blocks that grows on demand and is reused from step to
  // step. No alignment beyond malloc's: reads go through the page cache,
  // and a block kept per bucket must cost no more than its size.
  class Arena {
   public:
    char* get(std::size_t size);

   private:
    std::unique_ptr<char[]> m_memory;
    std::size_t m_size = 0;
  };

  // Members whose current block read the same, and that block (the buffer
  // it was read into) unless the copy budget was spent.
  struct Bucket {
    std::uint64_t hash = 0;
    const char* data = nullptr;
    std::vector<std::size_t> members;
  };

  void bucket(const std::vector<std::size_t>& members, std::size_t size,
              std::uint64_t offset);
  char* take_buffer(std::size_t size);
  const char* block_of(const Bucket& bucket, std::size_t size,
                       std::uint64_t offset);
  std::uint64_t hash_of(const Bucket& bucket, std::size_t size,
                        std::uint64_t offset);
  bool same_block(const Bucket& bucket, const char* scratch, std::size_t size,
                  std::uint64_t offset);
  std::size_t find(std::uint64_t hash, const char* scratch, std::size_t size,
                   std::uint64_t offset);

  ReadBlock m_read;
  NextData m_next_data;
  std::vector<Arena> m_pool;  // blocks read, kept while their step lasts
  std::size_t m_pool_used = 0;
  Arena m_spare;
  std::vector<Bucket> m_buckets;
  std::unordered_multimap<std::uint64_t, std::size_t> m_index;
};

}  // namespace fyldra::search::engine
