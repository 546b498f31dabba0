// Splitting sets of files that read alike by the bytes of one stretch of
// them, block by block, each byte compared for real.
#include "search/engine/block_splitter.hpp"

#include <algorithm>
#include <cstring>

#include "search/engine/block_hash.hpp"
#include "sys/signals.hpp"

namespace fyldra::search::engine {

char* BlockSplitter::Arena::get(std::size_t size) {
  if (size > m_size) {
    m_memory = std::make_unique_for_overwrite<char[]>(size);
    m_size = size;
  }
  return m_memory.get();
}

void BlockSplitter::split(TiedSet set, std::uint64_t to, std::size_t block,
                          const Done& done) {
  std::vector<TiedSet> work;
  work.push_back(std::move(set));
  while (!work.empty()) {
    if (sys::stop_requested()) {
      return;
    }
    TiedSet current = std::move(work.back());
    work.pop_back();
    if (m_next_data && current.from < to) {
      current.from = m_next_data(current.members, current.from, to);
    }
    if (current.from >= to) {
      done(std::move(current.members));
      continue;
    }
    const std::size_t size = static_cast<std::size_t>(
        std::min<std::uint64_t>(block, to - current.from));
    bucket(current.members, size, current.from);
    for (Bucket& b : m_buckets) {
      if (b.members.size() < 2) {
        continue;
      }
      TiedSet next;
      next.members = std::move(b.members);
      next.from = current.from + size;
      work.push_back(std::move(next));
    }
  }
}

// Sorts `members` into buckets by their `size` bytes at `offset`.
void BlockSplitter::bucket(const std::vector<std::size_t>& members,
                           std::size_t size, std::uint64_t offset) {
  m_buckets.clear();
  m_index.clear();
  m_pool_used = 0;
  char* scratch = take_buffer(size);
  std::size_t last = SIZE_MAX;
  for (const std::size_t member : members) {
    if (!m_read(member, scratch, size, offset)) {
      continue;
    }
    // Members that tie usually tie with the one before them: one memcmp,
    // no hash.
    if (last != SIZE_MAX &&
        same_block(m_buckets[last], scratch, size, offset)) {
      m_buckets[last].members.push_back(member);
      continue;
    }
    // Another bucket, found by hash; the index exists from the second
    // bucket on.
    std::uint64_t hash = 0;
    if (!m_buckets.empty()) {
      if (m_index.empty()) {
        m_buckets[0].hash = hash_of(m_buckets[0], size, offset);
        m_index.emplace(m_buckets[0].hash, 0);
      }
      hash = block_hash(scratch, size);
      const std::size_t found = find(hash, scratch, size, offset);
      if (found != SIZE_MAX) {
        m_buckets[found].members.push_back(member);
        last = found;
        continue;
      }
    }
    Bucket fresh;
    fresh.hash = hash;
    fresh.members.push_back(member);
    // The block stays where it was read; the next is read elsewhere.
    if (m_pool_used * size <= k_copy_budget) {
      fresh.data = scratch;
      scratch = take_buffer(size);
    }
    last = m_buckets.size();
    if (!m_buckets.empty()) {
      m_index.emplace(hash, last);
    }
    m_buckets.push_back(std::move(fresh));
  }
}

char* BlockSplitter::take_buffer(std::size_t size) {
  if (m_pool_used == m_pool.size()) {
    m_pool.emplace_back();
  }
  return m_pool[m_pool_used++].get(size);
}

// The block of a bucket that kept none is read again from its first
// member, into a spare buffer, so memory stays bounded.
const char* BlockSplitter::block_of(const Bucket& bucket, std::size_t size,
                                    std::uint64_t offset) {
  if (bucket.data != nullptr) {
    return bucket.data;
  }
  char* spare = m_spare.get(size);
  return m_read(bucket.members.front(), spare, size, offset) ? spare : nullptr;
}

std::uint64_t BlockSplitter::hash_of(const Bucket& bucket, std::size_t size,
                                     std::uint64_t offset) {
  const char* block = block_of(bucket, size, offset);
  return block == nullptr ? 0 : block_hash(block, size);
}

bool BlockSplitter::same_block(const Bucket& bucket, const char* scratch,
                               std::size_t size, std::uint64_t offset) {
  const char* reference = block_of(bucket, size, offset);
  return reference != nullptr && std::memcmp(reference, scratch, size) == 0;
}

// The bucket whose block equals `scratch` (of hash `hash`), or SIZE_MAX.
std::size_t BlockSplitter::find(std::uint64_t hash, const char* scratch,
                                std::size_t size, std::uint64_t offset) {
  auto range = m_index.equal_range(hash);
  for (auto it = range.first; it != range.second; ++it) {
    if (same_block(m_buckets[it->second], scratch, size, offset)) {
      return it->second;
    }
  }
  return SIZE_MAX;
}

}  // namespace fyldra::search::engine
