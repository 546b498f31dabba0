// What a run frees: the files all of whose names it replaced, and the
// room they took.
#include "search/savings.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "search/counters.hpp"
#include "search/file_access.hpp"
#include "sys/extents.hpp"
#include "sys/fd.hpp"

namespace fyldra::search {

namespace {

// Files of several names, some of them replaced so far, with the names
// each has left: only these need remembering, as a file of one name is
// freed when that name goes. A file's names are counted as its first
// replacement found them, for each replacement after takes one away.
struct Tally {
  std::mutex mutex;
  Savings freed;
  std::map<InodeKey, std::uint64_t> names_left;
  // By device: whether its files may share blocks, once asked.
  std::map<std::uint64_t, bool> shares_blocks;
};

Tally& tally() {
  // Never destroyed: group workers may count until the process ends.
  static Tally* const kept = new Tally;
  return *kept;
}

// Whether files on device `dev` may share blocks; asked of `fd`, a file of
// it, the first time.
bool shares_blocks(std::uint64_t dev, int fd) {
  Tally& t = tally();
  {
    const std::lock_guard lock(t.mutex);
    const auto known = t.shares_blocks.find(dev);
    if (known != t.shares_blocks.end()) {
      return known->second;
    }
  }
  const bool shares = sys::may_share_blocks(fd);
  const std::lock_guard lock(t.mutex);
  t.shares_blocks.emplace(dev, shares);
  return shares;
}

// Whether that is known to be false of device `dev`.
bool known_not_to_share(std::uint64_t dev) {
  Tally& t = tally();
  const std::lock_guard lock(t.mutex);
  const auto known = t.shares_blocks.find(dev);
  return known != t.shares_blocks.end() && !known->second;
}

}  // namespace

std::uint64_t bytes_freed(const InodeKey& file, std::uint64_t allocated,
                          int fd) {
  if (!shares_blocks(file.dev, fd)) {
    return allocated;
  }
  const std::uint64_t shared = sys::shared_bytes(fd).value_or(0);
  return allocated - std::min(allocated, shared);
}

std::uint64_t bytes_freed(const InodeKey& file, std::uint64_t allocated,
                          std::string_view path) {
  if (known_not_to_share(file.dev)) {
    return allocated;
  }
  sys::Fd fd;
  struct stat status {};
  if (open_regular_path(path, fd, status) != 0 || inode_key(status) != file) {
    return allocated;
  }
  return bytes_freed(file, allocated, fd.get());
}

void count_replaced_name(const InodeKey& file, std::uint64_t links,
                         std::uint64_t allocated, int fd) {
  // The progress line shows each as it is made.
  count_name_linked();
  Tally& t = tally();
  {
    const std::lock_guard lock(t.mutex);
    const auto left = t.names_left.find(file);
    if (left == t.names_left.end()) {
      if (links > 1) {
        t.names_left.emplace(file, links - 1);
        return;
      }
    } else if (--left->second > 0) {
      return;
    } else {
      t.names_left.erase(left);
    }
  }
  const std::uint64_t bytes = bytes_freed(file, allocated, fd);
  const std::lock_guard lock(t.mutex);
  ++t.freed.files;
  t.freed.bytes += static_cast<std::int64_t>(bytes);
}

void count_copy(std::uint64_t allocated) {
  Tally& t = tally();
  const std::lock_guard lock(t.mutex);
  --t.freed.files;
  t.freed.bytes -= static_cast<std::int64_t>(allocated);
}

void count_would_free(std::uint64_t files, std::uint64_t bytes) {
  Tally& t = tally();
  const std::lock_guard lock(t.mutex);
  t.freed.files += static_cast<std::int64_t>(files);
  t.freed.bytes += static_cast<std::int64_t>(bytes);
}

Savings savings() {
  Tally& t = tally();
  const std::lock_guard lock(t.mutex);
  return t.freed;
}

}  // namespace fyldra::search
