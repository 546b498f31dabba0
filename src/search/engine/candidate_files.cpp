// The files of a size group's candidates, opened on demand within a budget
// of descriptors, and read exactly.
#include "search/engine/candidate_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "search/counters.hpp"
#include "search/file_access.hpp"
#include "search/join_rule.hpp"
#include "search/tasks.hpp"
#include "search/tuning.hpp"
#include "sys/limits.hpp"

namespace fyldra::search::engine {

namespace {

// Reads exactly `size` bytes of the open `fd` at `offset`; false on a
// failure or a short read (the file shrank since it was opened).
bool read_exactly(int fd, char* buffer, std::size_t size,
                  std::uint64_t offset) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n =
        ::pread(fd, buffer + got, size - got, static_cast<off_t>(offset + got));
    if (n <= 0) {
      return false;
    }
    got += static_cast<std::size_t>(n);
  }
  counters().bytes_read += got;
  return true;
}

}  // namespace

CandidateFiles::CandidateFiles(std::vector<ContentCandidate> candidates,
                               std::vector<sys::Fd> files, std::size_t max_open)
    : m_candidates(std::move(candidates)),
      m_files(std::move(files)),
      m_max_open(std::max<std::size_t>(max_open, 1)) {
  m_files.resize(m_candidates.size());
  m_open = static_cast<std::size_t>(
      std::count_if(m_files.begin(), m_files.end(),
                    [](const sys::Fd& file) { return bool(file); }));
}

bool CandidateFiles::ensure_open(std::size_t index) {
  if (m_files[index]) {
    return true;
  }
  const ContentCandidate& candidate = m_candidates[index];
  sys::Fd file;
  struct stat status {};
  int error = open_regular_path(candidate.path, file, status);
  // Out of descriptors is no reason to call a file unreadable.
  if (sys::out_of_descriptors(error)) {
    close_all(1);
    error = open_regular_path(candidate.path, file, status);
  }
  // Between the status query and the open the name may have been given to
  // another file; only the file whose identity we hold is read.
  if (error != 0 || !still_as_compared(status, candidate.identity)) {
    return false;
  }
  m_files[index] = std::move(file);
  ++m_open;
  return true;
}

void CandidateFiles::close(std::size_t index) {
  if (m_files[index]) {
    m_files[index] = sys::Fd();
    --m_open;
  }
}

bool CandidateFiles::open_all(const std::vector<std::size_t>& members) {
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
  m_open = 0;
  return PinnedFiles(std::move(open));
}

void CandidateFiles::close_all(std::size_t threads,
                               const std::function<bool(std::size_t)>& keep) {
  for_each_counted(m_files.size(), k_closes_a_task, threads,
                   [&](std::size_t i) {
                     if (!keep || !keep(i)) {
                       close(i);
                     }
                   });
}

ReadBlock CandidateFiles::opening_reader() {
  return [this](std::size_t member, char* buffer, std::size_t size,
                std::uint64_t offset) {
    if (!ensure_open(member)) {
      return false;
    }
    const bool ok = read_exactly(m_files[member].get(), buffer, size, offset);
    // Beyond the budget, files are reopened for each block instead.
    if (!ok || m_open > m_max_open) {
      close(member);
    }
    return ok;
  };
}

ReadBlock CandidateFiles::open_reader() const {
  return [this](std::size_t member, char* buffer, std::size_t size,
                std::uint64_t offset) {
    return m_files[member] &&
           read_exactly(m_files[member].get(), buffer, size, offset);
  };
}

}  // namespace fyldra::search::engine
