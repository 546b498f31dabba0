// A sequence that grows a chunk at a time, for the walk's millions of
// records.
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace fyldra::search::walk {

// Appending never moves what is there, so memory is never held twice over
// as a vector holds it while it grows; a record costs its own size and a
// pointer per chunk. A chunk's records are made as they are appended: the
// pages of a chunk are touched only as far as it is filled, which a small
// tree's run would otherwise pay for in page faults.
template <typename T>
class Chunked {
  static_assert(std::is_trivially_destructible_v<T>);

 public:
  static constexpr std::size_t k_chunk = 16384;

  void push_back(const T& value) {
    if (m_size % k_chunk == 0) {
      m_chunks.emplace_back(std::allocator<T>().allocate(k_chunk));
    }
    std::construct_at(m_chunks.back().get() + m_size % k_chunk, value);
    ++m_size;
  }
  T& operator[](std::size_t index) {
    return m_chunks[index / k_chunk].get()[index % k_chunk];
  }
  const T& operator[](std::size_t index) const {
    return m_chunks[index / k_chunk].get()[index % k_chunk];
  }
  std::size_t size() const { return m_size; }

  Chunked() = default;
  Chunked(Chunked&& other) noexcept
      : m_chunks(std::move(other.m_chunks)),
        m_size(std::exchange(other.m_size, 0)) {}
  Chunked& operator=(Chunked&& other) noexcept {
    m_chunks = std::move(other.m_chunks);
    m_size = std::exchange(other.m_size, 0);
    return *this;
  }

 private:
  // Gives a chunk back; its records need no destruction.
  struct Free {
    void operator()(T* chunk) const {
      std::allocator<T>().deallocate(chunk, k_chunk);
    }
  };

  std::vector<std::unique_ptr<T, Free>> m_chunks;
  std::size_t m_size = 0;
};

}  // namespace fyldra::search::walk
