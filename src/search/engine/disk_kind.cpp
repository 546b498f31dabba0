// Whether a set's files lie on a disk that seeks, and must be read from
// it: then the set is read in the disk's order.
#include "search/engine/disk_kind.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "search/file_access.hpp"
#include "search/tuning.hpp"
#include "sys/fd.hpp"
#include "sys/page_cache.hpp"

namespace fyldra::search::engine {

namespace {

// Whether most of up to `k_probed_files` of the files that hold data and
// are open, in `sets` but the first of each, have their first byte on the
// disk only; nothing where none is open (none is opened for it). A read
// that may not wait brings in the page it finds missing: the first file
// of each set is left as it is, for the set's reading to see whether its
// ends are in memory (see ends_are_cold).
std::optional<bool> mostly_cold(
    const std::vector<std::vector<MemberFile>>& sets) {
  std::size_t probed = 0;
  std::size_t cold = 0;
  for (const std::vector<MemberFile>& set : sets) {
    for (std::size_t k = 1; k < set.size() && probed < k_probed_files; ++k) {
      const int fd = set[k].fd;
      if (fd < 0 || set[k].size == 0) {
        continue;
      }
      ++probed;
      // A page written in part (a block smaller than a page) is in memory
      // without being whole: a read that may not wait finds its bytes.
      if (!sys::in_memory(fd, 0) && sys::must_wait_for(fd, 0)) {
        ++cold;
      }
    }
  }
  if (probed == 0) {
    return std::nullopt;
  }
  return cold * 2 > probed;
}

}  // namespace

std::vector<walk::NodeId> spread_members(const walk::SizeMap& groups) {
  std::size_t total = 0;
  for (const walk::SizeGroup& group : groups) {
    total += group.size == 0 ? 0 : group.members.size();
  }
  std::vector<walk::NodeId> chosen;
  const std::size_t wanted = std::min(total, k_probed_files);
  std::size_t seen = 0;
  for (const walk::SizeGroup& group : groups) {
    if (group.size == 0) {
      continue;
    }
    for (const walk::NodeId node : group.members) {
      // The k-th of `wanted` is the member at k * total / wanted.
      if (chosen.size() < wanted && seen == chosen.size() * total / wanted) {
        chosen.push_back(node);
      }
      ++seen;
    }
  }
  return chosen;
}

std::optional<bool> reads_wait_for_seeks(
    const std::vector<std::vector<MemberFile>>& sets,
    const std::vector<walk::NodeId>& probes, const walk::PathStore& paths) {
  const std::optional<bool> cold = mostly_cold(sets);
  if (!cold || !*cold) {
    return cold;
  }
  // Members of groups all over the set: a group's own files may lie side
  // by side, which tells nothing of seeks.
  std::vector<sys::Fd> opened;
  std::vector<int> fds;
  for (const walk::NodeId node : probes) {
    sys::Fd file;
    struct stat status {};
    if (open_regular_path(paths.path(node), file, status) == 0 &&
        status.st_size > 0 && !sys::in_memory(file.get(), 0)) {
      fds.push_back(file.get());
      opened.push_back(std::move(file));
    }
  }
  if (fds.size() < 2) {
    return false;
  }
  // Asked for at once, the blocks of a disk that seeks come one after
  // another, a seek each (a few busy moments of another's work on a disk
  // that does not overlap, and stay well below that).
  const std::int64_t taken = sys::ns_to_fetch(fds, k_end_block);
  return taken >= static_cast<std::int64_t>(fds.size()) * k_seek_ns;
}

}  // namespace fyldra::search::engine
