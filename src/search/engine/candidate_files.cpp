// The files of a size group's candidates, opened on demand within a budget
// of descriptors, and read exactly.
#include "search/engine/candidate_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "search/file_access.hpp"
#include "search/join_rule.hpp"
#include "search/tasks.hpp"
#include "search/tuning.hpp"
#include "sys/limits.hpp"

namespace fyldra::search::engine {

namespace {

// Opens `candidate` by its whole path into `file`: 0, the errno of the
// failed open, or ESTALE when the name no longer names the file whose
// identity we hold (it may have been given to another since its status
// was taken; only the file compared is read).
int open_as_candidate(const ContentCandidate& candidate, sys::Fd& file) {
  struct stat status {};
  const int error = open_regular_path(candidate.path, file, status);
  if (error != 0) {
    return error;
  }
  // The check comes after the open and not before it, so a name given to another file in between
  // is still caught.
  if (!still_as_compared(status, candidate.identity)) {
    // A caller that gets an error is left with no descriptor, so nothing stays open that m_open
    // does not count.
    file = sys::Fd();
    return ESTALE;
  }
  return 0;
}

// The map of a file with no holes.
const DataMap k_all_data = {sys::ByteRange{0, UINT64_MAX}};

}  // namespace

// Both limits are raised to at least 1, so a `max_open` of 0 still lets one file stay open between
// blocks.
CandidateFiles::CandidateFiles(std::vector<ContentCandidate> candidates,
                               std::vector<sys::Fd> files, std::size_t max_open,
                               std::size_t opening_threads, SetAccess access)
    : m_candidates(std::move(candidates)),
      m_files(std::move(files)),
      m_max_open(std::max<std::size_t>(max_open, 1)),
      m_opening_threads(std::max<std::size_t>(opening_threads, 1)),
      m_access(access) {
  // `files` may be shorter than the candidates: the slots added hold no descriptor. From here on
  // one index serves all four vectors.
  m_files.resize(m_candidates.size());
  m_maps.resize(m_candidates.size());
  m_mapped.resize(m_candidates.size());
  // Files handed over open count against the budget from the start, even where they already exceed
  // it; none is closed here.
  m_open = static_cast<std::size_t>(
      std::count_if(m_files.begin(), m_files.end(),
                    [](const sys::Fd& file) { return bool(file); }));
}

bool CandidateFiles::ensure_open(std::size_t index) {
  if (m_files[index]) {
    return true;
  }
  sys::Fd file;
  int error = open_as_candidate(m_candidates[index], file);
  // Out of descriptors is no reason to call a file unreadable.
  if (sys::out_of_descriptors(error)) {
    // This closes the files of other candidates too, so a descriptor number taken from fd()
    // earlier must not be used after this call. The open is tried again just once.
    close_all(1);
    error = open_as_candidate(m_candidates[index], file);
  }
  if (error != 0) {
    return false;
  }
  m_files[index] = std::move(file);
  ++m_open;
  return true;
}

void CandidateFiles::close(std::size_t index) {
  // Closing a file that is not open does nothing, which keeps m_open equal to the number of open
  // slots.
  if (m_files[index]) {
    m_files[index] = sys::Fd();
    --m_open;
  }
}

bool CandidateFiles::open_all(const std::vector<std::size_t>& members) {
  // Only members not open yet add to the count: with a budget of 8, 6 files open and 3 members
  // closed, 6 + 3 is over 8 and nothing is opened.
  const auto closed = static_cast<std::size_t>(
      std::count_if(members.begin(), members.end(),
                    [&](std::size_t member) { return !m_files[member]; }));
  if (m_open + closed > m_max_open) {
    return false;
  }
  return std::all_of(members.begin(), members.end(),
                     [&](std::size_t member) { return ensure_open(member); });
}

PinnedFiles CandidateFiles::pin_open() {
  std::vector<std::pair<InodeKey, sys::Fd>> open;
  for (std::size_t i = 0; i < m_files.size(); ++i) {
    if (m_files[i]) {
      open.emplace_back(inode_key(m_candidates[i].identity),
                        std::move(m_files[i]));
    }
  }
  // Nothing was closed: the descriptors now belong to the result, so they no longer weigh on this
  // budget.
  m_open = 0;
  return PinnedFiles(std::move(open));
}

void CandidateFiles::close_all(std::size_t threads,
                               const std::function<bool(std::size_t)>& keep) {
  // Each index is one thread's alone, and m_open is atomic, so the closes need no lock. `keep` may
  // be called from several threads at once.
  for_each_counted(m_files.size(), k_closes_a_task,
                   std::min(threads, m_opening_threads), [&](std::size_t i) {
                     if (!keep || !keep(i)) {
                       close(i);
                     }
                   });
}

const DataMap& CandidateFiles::data_map(std::size_t index) const {
  return m_maps[index] ? *m_maps[index] : k_all_data;
}

void CandidateFiles::map_holes(const std::vector<std::size_t>& members) {
  for (const std::size_t member : members) {
    const ContentCandidate& candidate = m_candidates[member];
    if (m_mapped[member] != 0 ||
        candidate.allocated >= candidate.identity.size) {
      continue;
    }
    // Marked before the open, so a file that fails to open is not asked again and counts as data
    // throughout.
    m_mapped[member] = 1;
    const bool was_open = static_cast<bool>(m_files[member]);
    if (!ensure_open(member)) {
      continue;
    }
    // No answer leaves the file without a map. An answer with no ranges at all is kept, as it
    // differs from the single full range tested below.
    std::optional<DataMap> data =
        sys::data_ranges(m_files[member].get(), candidate.identity.size);
    // One range of the whole file is no hole at all.
    if (data && !(data->size() == 1 && data->front().begin == 0 &&
                  data->front().end == candidate.identity.size)) {
      m_maps[member] = std::move(data);
    }
    // Only a file opened for this question is closed again; one that was open before stays open,
    // even beyond the budget.
    if (!was_open && m_open > m_max_open) {
      close(member);
    }
  }
}

std::uint64_t CandidateFiles::next_data(const std::vector<std::size_t>& members,
                                        std::uint64_t from,
                                        std::uint64_t to) const {
  // The nearest data of any member decides: if two members next hold data at 40 and 64, only the
  // bytes before 40 are holes in both, and 40 is returned.
  std::uint64_t next = to;
  for (const std::size_t member : members) {
    if (!m_maps[member]) {
      // A file without a map counts as data everywhere, so nothing can be skipped.
      return from;
    }
    next = std::min(next, next_data_at(*m_maps[member], from));
    if (next == from) {
      return from;
    }
  }
  return next;
}

DataMap CandidateFiles::data_in(const std::vector<std::size_t>& members,
                                std::uint64_t from, std::uint64_t to) const {
  std::vector<const DataMap*> maps;
  maps.reserve(members.size());
  for (const std::size_t member : members) {
    maps.push_back(&data_map(member));
  }
  return data_in_any(maps, from, to);
}

NextData CandidateFiles::next_data_finder() const {
  // The function holds `this`, so it must not outlive this object. It looks the maps up at each
  // call and so sees those that map_holes adds later.
  return [this](const std::vector<std::size_t>& members, std::uint64_t from,
                std::uint64_t to) { return next_data(members, from, to); };
}

ReadBlock CandidateFiles::opening_reader() {
  return [this](std::size_t member, char* buffer, std::size_t size,
                std::uint64_t offset) {
    if (!ensure_open(member)) {
      return false;
    }
    const bool ok = read_around_holes(m_files[member].get(), data_map(member),
                                      buffer, size, offset);
    // Beyond the budget, files are reopened for each block instead.
    if (!ok || m_open > m_max_open) {
      // With a budget of 2 and two files open, a third makes m_open 3 and is closed after its
      // block, while the first two stay open. A file that failed to read is closed whatever the
      // count.
      close(member);
    }
    return ok;
  };
}

bool CandidateFiles::with_file(std::size_t index,
                               const std::function<bool(int fd)>& use) const {
  if (m_files[index]) {
    return use(m_files[index].get());
  }
  // This descriptor is not counted in m_open and closes when the call returns.
  const sys::Fd file = open_own(index);
  return file && use(file.get());
}

sys::Fd CandidateFiles::open_own(std::size_t index) const {
  // Unlike ensure_open, this closes none of the kept files to make room, as other threads may be
  // reading them; it changes no member at all.
  sys::Fd file;
  // Out of descriptors, wait for one rather than call the file unreadable.
  const int error = sys::retry_out_of_descriptors(k_open_tries, [&] {
    return open_as_candidate(m_candidates[index], file);
  });
  return error == 0 ? std::move(file) : sys::Fd();
}

ReadBlock CandidateFiles::apart_reader() const {
  return [this](std::size_t member, char* buffer, std::size_t size,
                std::uint64_t offset) {
    return with_file(member, [&](int fd) {
      return read_around_holes(fd, data_map(member), buffer, size, offset);
    });
  };
}

ReadBlock CandidateFiles::open_reader() const {
  return [this](std::size_t member, char* buffer, std::size_t size,
                std::uint64_t offset) {
    // A file that is not open counts as a failed read, and BlockSplitter then drops that member
    // from its set.
    return m_files[member] &&
           read_around_holes(m_files[member].get(), data_map(member), buffer,
                             size, offset);
  };
}

}  // namespace fyldra::search::engine
