// What the join rule asks of files besides their contents, read in the
// visit that read their contents whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace fyldra::search::engine {

// By candidate of a size group: whether it holds no byte past its size
// and which extended attributes it has, for files whose every byte was
// read in one visit while they were open for it. A file opened for one
// read alone is then not opened again for these: a small file's visit
// costs an open, a status query and a close besides its reads.
class JoinReadings {
 public:
  explicit JoinReadings(std::size_t files) : m_state(files, k_unread) {}

  // Reads them for `member` from `fd`, whose `size` bytes were all read;
  // on any thread, each member on one.
  void read(std::size_t member, int fd, std::uint64_t size);
  // Whether they were read for `member`; if so, sets whether it may join
  // at all and its attributes. Once every read has ended, on one thread.
  bool taken(std::size_t member, bool& joins, std::string& attributes);

 private:
  static constexpr char k_unread = 0;
  static constexpr char k_joins = 1;
  static constexpr char k_joins_not = 2;

  std::vector<char> m_state;
  std::mutex m_mutex;
  // Only files that have any: most have none.
  std::unordered_map<std::size_t, std::string> m_attributes;
};

}  // namespace fyldra::search::engine
