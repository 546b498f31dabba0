// The files of a size group's candidates, opened on demand within a budget
// of descriptors, and read exactly.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "search/engine/holes.hpp"
#include "search/engine/pinned_files.hpp"
#include "search/engine/types.hpp"
#include "sys/fd.hpp"

namespace fyldra::search::engine {

// The distinct files of a size group and their descriptors, opened on
// demand, at most `max_open` kept open between blocks (more are opened and
// closed again block by block), and where the data of each lies. Opening
// and mapping are done by one thread; once every file of a set is open,
// several threads may read them at once, and close them, each its own
// files. Owns the descriptors until they are closed or pinned.
class CandidateFiles {
 public:
  // Takes over `candidates` and `files`, one per candidate, open or not;
  // up to `opening_threads` threads open and close them at once.
  // `access`: see access().
  CandidateFiles(std::vector<ContentCandidate> candidates,
                 std::vector<sys::Fd> files, std::size_t max_open,
                 std::size_t opening_threads = 1,
                 SetAccess access = SetAccess::open);

  // Opens candidate `index` unless it is open; false when it cannot be read
  // as the file its identity describes. Out of descriptors, it gives back
  // the files kept open, and tries again.
  bool ensure_open(std::size_t index);
  void close(std::size_t index);
  // Closes every file but those for which `keep` is true (none when it is
  // empty), on up to `threads` threads, and no more than may open and
  // close at once: a close costs about as much as an open.
  void close_all(std::size_t threads,
                 const std::function<bool(std::size_t)>& keep = {});
  // Opens every one of `members` where that keeps within the budget, for
  // several threads to read; false when they cannot all be open.
  bool open_all(const std::vector<std::size_t>& members);
  // Gives up the files still open, to be held by their group.
  PinnedFiles pin_open();

  // Asks each of `members` whose blocks hold fewer bytes than its size
  // (which may have holes) where its data lies, once for the life of this
  // object; the others, and files whose file system cannot tell, count as
  // data throughout. From then on their holes are read as zeros without
  // reading them.
  void map_holes(const std::vector<std::size_t>& members);
  // The first offset in [`from`, `to`) at which one of `members` holds
  // data, `to` when every one holds only holes there (see NextData).
  std::uint64_t next_data(const std::vector<std::size_t>& members,
                          std::uint64_t from, std::uint64_t to) const;
  // The ranges of [`from`, `to`) in which one of `members` holds data.
  DataMap data_in(const std::vector<std::size_t>& members, std::uint64_t from,
                  std::uint64_t to) const;
  NextData next_data_finder() const;
  // Where the data of candidate `index` lies: all of it, unless it was
  // found to have holes.
  const DataMap& data_map(std::size_t index) const;

  // The open descriptor of candidate `index`, or -1.
  int fd(std::size_t index) const { return m_files[index].get(); }
  const std::vector<ContentCandidate>& candidates() const {
    return m_candidates;
  }
  std::uint64_t size_of(std::size_t index) const {
    return m_candidates[index].identity.size;
  }
  std::size_t count() const { return m_files.size(); }
  std::size_t max_open() const { return m_max_open; }
  // Threads that may open and close these files at once.
  std::size_t opening_threads() const { return m_opening_threads; }

  // Calls `use` with a descriptor of candidate `index` open for reading:
  // the one kept open, or else one opened for the call alone and closed
  // after it, so that any number of threads may call it at once, each for
  // files of its own. False, without calling `use`, when the file cannot be
  // opened as the one its identity describes.
  bool with_file(std::size_t index,
                 const std::function<bool(int fd)>& use) const;
  // Candidate `index` opened for the caller alone, never the descriptor
  // kept open: for a thread whose descriptors are its own (see
  // sys::run_with_own_descriptors), where the numbers of those kept open
  // name nothing, or another file. None when the file cannot be opened as
  // the one its identity describes.
  sys::Fd open_own(std::size_t index) const;
  // How the group's files are read: `open` where it keeps what it may open
  // (the budget allowing), `apart` where it keeps none of them open, each
  // opened for the one visit that reads it, on a thread with descriptors
  // of its own.
  SetAccess access() const { return m_access; }

  // Reading for one thread: opens files as needed, and closes them again
  // beyond the budget.
  ReadBlock opening_reader();
  // Reading for any thread, of files open already.
  ReadBlock open_reader() const;
  // Reading for any thread, of files open already or opened for the read
  // alone (see `with_file`).
  ReadBlock apart_reader() const;

 private:
  std::vector<ContentCandidate> m_candidates;
  std::vector<sys::Fd> m_files;
  // Where each file's data lies, for the files that have holes.
  std::vector<std::optional<DataMap>> m_maps;
  std::vector<char> m_mapped;  // asked already
  std::atomic<std::size_t> m_open{0};
  std::size_t m_max_open = 1;
  std::size_t m_opening_threads = 1;
  SetAccess m_access = SetAccess::open;
};

}  // namespace fyldra::search::engine
