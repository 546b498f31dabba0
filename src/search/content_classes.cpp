// Sorting the files of a size group into classes of identical contents.
#include "search/content_classes.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <tuple>
#include <unordered_map>

#include "search/block_hash.hpp"
#include "search/counters.hpp"
#include "sys/open_beneath.hpp"
#include "sys/signals.hpp"

namespace fyldra::search {

namespace {

constexpr std::size_t k_page = 4096;
constexpr std::size_t k_first_block = 4096;
constexpr std::size_t k_max_block = std::size_t{512} * 1024;
// Copies of blocks kept for one tied set of files.
constexpr std::size_t k_buffer_budget = std::size_t{1024} * 1024;

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

// Page-aligned memory that grows on demand and is reused from step to step.
class Arena {
 public:
  char* get(std::size_t size) {
    if (size > m_size) {
      void* memory =
          std::aligned_alloc(k_page, (size + k_page - 1) / k_page * k_page);
      if (memory == nullptr) {
        throw std::bad_alloc();
      }
      m_memory.reset(static_cast<char*>(memory));
      m_size = size;
    }
    return m_memory.get();
  }

 private:
  std::unique_ptr<char, FreeDeleter> m_memory;
  std::size_t m_size = 0;
};

struct FileState {
  sys::Fd fd;
  bool failed = false;
};

struct Reader {
  const std::vector<ContentCandidate>& candidates;
  DirCache& dirs;
  std::vector<FileState> files;
  std::size_t open_count = 0;
  std::size_t max_open = 1;

  // Opens candidate `index` unless it is open; false when it cannot be read
  // as the file its identity describes.
  bool ensure_open(std::size_t index) {
    FileState& state = files[index];
    if (state.fd) {
      return true;
    }
    std::string_view dir;
    std::string_view name;
    const std::string& path = *candidates[index].path;
    sys::split_parent(path, dir, name);
    const int dir_fd = dirs.get(dir);
    if (dir_fd < 0) {
      return false;
    }
    const std::string name_text(name);
    sys::Fd fd;
    struct stat status {};
    int error = open_regular(dir_fd, name_text.c_str(), fd, status);
    // Out of descriptors is no reason to call a file unreadable: give back
    // the files kept open for later blocks and the other cached
    // directories, then try again.
    if (error == EMFILE || error == ENFILE) {
      close_all();
      dirs.trim();
      error = open_regular(dir_fd, name_text.c_str(), fd, status);
    }
    // Between the status query and the open the name may have been given to
    // another file; only the file whose identity we hold is read.
    if (error != 0 || identity_of(status) != candidates[index].identity) {
      return false;
    }
    if (status.st_size > static_cast<off_t>(k_first_block)) {
      (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    state.fd = std::move(fd);
    ++open_count;
    return true;
  }

  void close_all() {
    for (std::size_t i = 0; i < files.size(); ++i) {
      close(i);
    }
  }

  void close(std::size_t index) {
    if (files[index].fd) {
      files[index].fd = sys::Fd();
      --open_count;
    }
  }

  // Reads up to `size` bytes at `offset`; the count, or -1 on failure.
  ssize_t read_block(std::size_t index, char* buffer, std::size_t size,
                     off_t offset) {
    if (!ensure_open(index)) {
      return -1;
    }
    std::size_t got = 0;
    while (got < size) {
      const ssize_t n = ::pread(files[index].fd.get(), buffer + got, size - got,
                                offset + static_cast<off_t>(got));
      if (n < 0) {
        return -1;
      }
      if (n == 0) {
        break;
      }
      got += static_cast<std::size_t>(n);
    }
    counters().bytes_read += got;
    // Beyond the budget, files are reopened for each block instead.
    if (open_count > max_open) {
      close(index);
    }
    return static_cast<ssize_t>(got);
  }
};

std::size_t block_size(std::size_t offset, std::size_t previous,
                       std::size_t members) {
  if (offset == 0) {
    return k_first_block;
  }
  const std::size_t grown = std::min(previous * 8, k_max_block);
  const std::size_t affordable =
      std::max(k_buffer_budget / members / k_page * k_page, k_page);
  return std::min(grown, affordable);
}

struct TiedSet {
  std::vector<std::size_t> members;
  std::uint64_t offset = 0;
  std::size_t previous_block = 0;
};

// Files whose current block read the same, and a copy of that block.
struct Bucket {
  std::size_t length = 0;
  std::uint64_t hash = 0;
  std::unique_ptr<char[]> data;
  std::vector<std::size_t> members;
};

}  // namespace

std::vector<std::uint32_t> classify_contents(
    const std::vector<ContentCandidate>& candidates, DirCache& dirs,
    std::size_t max_open_files) {
  std::vector<std::uint32_t> classes(candidates.size(), k_no_class);
  if (candidates.size() < 2) {
    return classes;
  }
  Reader reader{candidates, dirs, std::vector<FileState>(candidates.size()), 0,
                std::max<std::size_t>(max_open_files, 1)};
  Arena arena;
  Arena spare_arena;
  std::uint32_t next_class = 0;

  // Files of different owner, group or mode never join, so they start in
  // different sets and one whose access matches no other is not read at
  // all. Within a set, reading in inode order follows the disk layout more
  // closely.
  std::vector<std::size_t> order(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    order[i] = i;
  }
  const auto access_key = [&](std::size_t i) {
    const Identity& id = candidates[i].identity;
    return std::tuple(id.uid, id.gid, id.mode);
  };
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return std::tuple(access_key(a), candidates[a].identity.ino) <
           std::tuple(access_key(b), candidates[b].identity.ino);
  });
  std::vector<TiedSet> work;
  for (std::size_t begin = 0; begin < order.size();) {
    std::size_t end = begin + 1;
    while (end < order.size() &&
           access_key(order[end]) == access_key(order[begin])) {
      ++end;
    }
    if (end - begin >= 2) {
      TiedSet set;
      set.members.assign(order.begin() + static_cast<std::ptrdiff_t>(begin),
                         order.begin() + static_cast<std::ptrdiff_t>(end));
      work.push_back(std::move(set));
    }
    begin = end;
  }

  std::vector<Bucket> buckets;
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> index;
  while (!work.empty()) {
    if (sys::stop_requested()) {
      break;
    }
    TiedSet set = std::move(work.back());
    work.pop_back();
    const std::size_t block =
        block_size(set.offset, set.previous_block, set.members.size());
    char* scratch = arena.get(block);
    const auto offset = static_cast<off_t>(set.offset);
    buckets.clear();
    index.clear();
    std::size_t stored = 0;
    for (const std::size_t member : set.members) {
      const ssize_t got = reader.read_block(member, scratch, block, offset);
      if (got < 0) {
        reader.close(member);
        continue;
      }
      const auto length = static_cast<std::size_t>(got);
      const std::uint64_t hash = block_hash(scratch, length);
      std::vector<std::size_t>& chain =
          index[hash ^ (length * 0x9E3779B97F4A7C15ULL)];
      bool placed = false;
      for (const std::size_t b : chain) {
        Bucket& bucket = buckets[b];
        if (bucket.length != length || bucket.hash != hash) {
          continue;
        }
        // Over the memory budget a bucket keeps no copy of its block; only
        // when another file hashes the same is the first one's block read
        // again, into a spare buffer, so memory stays bounded. This is the
        // one case in which bytes are read twice.
        const char* reference = bucket.data.get();
        if (reference == nullptr) {
          char* spare = spare_arena.get(block);
          if (reader.read_block(bucket.members.front(), spare, length,
                                offset) != got) {
            continue;
          }
          reference = spare;
        }
        // Equal hashes are confirmed byte for byte: a collision never joins
        // different files.
        if (std::memcmp(reference, scratch, length) == 0) {
          bucket.members.push_back(member);
          placed = true;
          break;
        }
      }
      if (placed) {
        continue;
      }
      Bucket bucket{length, hash, {}, {member}};
      if (stored + length <= k_buffer_budget) {
        bucket.data.reset(new char[std::max<std::size_t>(length, 1)]);
        std::memcpy(bucket.data.get(), scratch, length);
        stored += length;
      }
      chain.push_back(buckets.size());
      buckets.push_back(std::move(bucket));
    }
    for (Bucket& bucket : buckets) {
      const std::uint64_t size =
          candidates[bucket.members.front()].identity.size;
      // A file read up to the size it had when opened is done: should it
      // grow meanwhile, its changed identity stops any replacement.
      const bool at_end =
          bucket.length == 0 || set.offset + bucket.length == size;
      if (bucket.members.size() < 2 || at_end) {
        const std::uint32_t cls =
            bucket.members.size() < 2 ? k_no_class : next_class++;
        for (const std::size_t member : bucket.members) {
          classes[member] = cls;
          reader.close(member);
        }
        continue;
      }
      TiedSet next;
      next.members = std::move(bucket.members);
      next.offset = set.offset + bucket.length;
      next.previous_block = block;
      work.push_back(std::move(next));
    }
  }
  return classes;
}

}  // namespace fyldra::search
