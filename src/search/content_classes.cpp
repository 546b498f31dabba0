// Sorting the files of a size group into classes of identical contents.
#include "search/content_classes.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <unordered_map>

#include "search/block_hash.hpp"
#include "search/counters.hpp"
#include "sys/extended_attributes.hpp"
#include "sys/open_beneath.hpp"
#include "sys/signals.hpp"
#include "sys/threads.hpp"

namespace fyldra::search {

namespace {

// The first block, and the last: files that differ usually differ at one
// end (a header, a trailer, a counter appended).
constexpr std::size_t k_end_block = 4096;
// Middle blocks grow from this to the largest while files stay tied.
constexpr std::size_t k_min_block = std::size_t{32} * 1024;
constexpr std::size_t k_max_block = std::size_t{512} * 1024;
// Copies of distinct blocks kept per thread; beyond it a block is read
// again to confirm a match.
constexpr std::size_t k_copy_budget = std::size_t{2} * 1024 * 1024;
// A middle at least this long is compared on several threads, each taking
// one stretch of it for all files.
constexpr std::uint64_t k_parallel_middle = std::uint64_t{16} * 1024 * 1024;
constexpr std::uint64_t k_stretch_align = std::uint64_t{1} << 20;
// Short middles of several tied sets are read on one more thread for
// every this many bytes.
constexpr std::uint64_t k_bytes_a_thread = std::uint64_t{4} << 20;
// A middle read from this long on is worth a hint for read-ahead.
constexpr std::uint64_t k_sequential_from = std::uint64_t{1} << 20;

// Memory for blocks that grows on demand and is reused from step to step.
// No alignment beyond malloc's: reads go through the page cache, and a
// block kept per bucket must cost no more than its size.
class Arena {
 public:
  char* get(std::size_t size) {
    if (size > m_size) {
      m_memory = std::make_unique_for_overwrite<char[]>(size);
      m_size = size;
    }
    return m_memory.get();
  }

 private:
  std::unique_ptr<char[]> m_memory;
  std::size_t m_size = 0;
};

// The candidates' files, opened on demand, at most `max_open` kept open
// between blocks. Opening is done by one thread; once every file of a set
// is open, several threads may read them at once.
struct Reader {
  const std::vector<ContentCandidate>& candidates;
  DirCache& dirs;
  std::vector<sys::Fd> files;
  std::size_t open_count = 0;
  std::size_t max_open = 1;

  // Opens candidate `index` unless it is open; false when it cannot be read
  // as the file its identity describes.
  bool ensure_open(std::size_t index) {
    if (files[index]) {
      return true;
    }
    const ContentCandidate& candidate = candidates[index];
    const int dir_fd = dirs.get(candidate.dir);
    if (dir_fd < 0) {
      return false;
    }
    sys::Fd fd;
    struct stat status {};
    int error = open_regular(dir_fd, candidate.name, fd, status);
    // Out of descriptors is no reason to call a file unreadable: give back
    // the files kept open for later blocks and the other cached
    // directories, then try again.
    if (error == EMFILE || error == ENFILE) {
      close_all();
      dirs.trim();
      error = open_regular(dir_fd, candidate.name, fd, status);
    }
    // Between the status query and the open the name may have been given to
    // another file; only the file whose identity we hold is read.
    if (error != 0 || identity_of(status) != candidates[index].identity) {
      return false;
    }
    files[index] = std::move(fd);
    ++open_count;
    return true;
  }

  void close(std::size_t index) {
    if (files[index]) {
      files[index] = sys::Fd();
      --open_count;
    }
  }

  void close_all() {
    for (std::size_t i = 0; i < files.size(); ++i) {
      close(i);
    }
  }

  // Beyond the budget, files are reopened for each block instead.
  void release_if_over(std::size_t index) {
    if (open_count > max_open) {
      close(index);
    }
  }
};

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

// Whether the open `fd` ends after `size` bytes, as its status said.
bool ends_where_said(int fd, std::uint64_t size) {
  char byte = 0;
  return ::pread(fd, &byte, 1, static_cast<off_t>(size)) == 0;
}

// Members that still read alike, and where they do.
struct TiedSet {
  std::vector<std::size_t> members;
  std::uint64_t from = 0;  // next byte to compare
  std::size_t previous_block = 0;
};

// Files whose current block read the same, and that block (the buffer it
// was read into) unless the copy budget was spent.
struct Bucket {
  std::uint64_t hash = 0;
  const char* data = nullptr;
  std::vector<std::size_t> members;
};

// Splits sets of tied members by the bytes of one stretch of the files.
// One per thread: its buffers are its own.
class Splitter {
 public:
  // `read` reads a block of a member into a buffer; false when it cannot.
  using ReadFn = bool (*)(void* context, std::size_t member, char* buffer,
                          std::size_t size, std::uint64_t offset);

  Splitter(ReadFn read, void* context) : m_read(read), m_context(context) {}

  // Splits `set` by its bytes from `set.from` up to `to`, depth first, and
  // hands each group that read alike to the end to `done` (groups of one
  // are dropped). Blocks grow from `first_block` while files stay tied.
  template <typename Done>
  void split(TiedSet set, std::uint64_t to, std::size_t first_block,
             const Done& done) {
    std::vector<TiedSet> work;
    work.push_back(std::move(set));
    while (!work.empty()) {
      if (sys::stop_requested() || m_abandon) {
        return;
      }
      TiedSet current = std::move(work.back());
      work.pop_back();
      if (current.from >= to) {
        done(std::move(current.members));
        continue;
      }
      const std::size_t block =
          static_cast<std::size_t>(std::min<std::uint64_t>(
              current.previous_block == 0
                  ? first_block
                  : std::min(current.previous_block * 8, k_max_block),
              to - current.from));
      bucket(current.members, block, current.from);
      for (Bucket& b : m_buckets) {
        if (b.members.size() < 2) {
          continue;
        }
        TiedSet next;
        next.members = std::move(b.members);
        next.from = current.from + block;
        next.previous_block = std::max(block, k_min_block / 8);
        work.push_back(std::move(next));
      }
    }
  }

  // Makes `split` return at its next block: another thread found that no
  // two files can be alike.
  void abandon() { m_abandon = true; }

 private:
  // Sorts `members` into buckets by their `size` bytes at `offset`.
  void bucket(const std::vector<std::size_t>& members, std::size_t size,
              std::uint64_t offset) {
    m_buckets.clear();
    m_index.clear();
    m_pool_used = 0;
    char* scratch = take_buffer(size);
    std::size_t last = SIZE_MAX;
    for (const std::size_t member : members) {
      if (!m_read(m_context, member, scratch, size, offset)) {
        continue;
      }
      // Files that tie usually tie with the file before them: one memcmp,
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

  char* take_buffer(std::size_t size) {
    if (m_pool_used == m_pool.size()) {
      m_pool.emplace_back();
    }
    return m_pool[m_pool_used++].get(size);
  }

  // The block of a bucket that kept none is read again from its first
  // member, into a spare buffer, so memory stays bounded; this is the one
  // case in which bytes are read twice.
  const char* block_of(const Bucket& bucket, std::size_t size,
                       std::uint64_t offset) {
    if (bucket.data != nullptr) {
      return bucket.data;
    }
    char* spare = m_spare.get(size);
    return m_read(m_context, bucket.members.front(), spare, size, offset)
               ? spare
               : nullptr;
  }

  std::uint64_t hash_of(const Bucket& bucket, std::size_t size,
                        std::uint64_t offset) {
    const char* block = block_of(bucket, size, offset);
    return block == nullptr ? 0 : block_hash(block, size);
  }

  // Whether the block in `scratch` equals the bucket's. Equality is always
  // byte for byte: a hash collision never joins different files.
  bool same_block(const Bucket& bucket, const char* scratch, std::size_t size,
                  std::uint64_t offset) {
    const char* reference = block_of(bucket, size, offset);
    return reference != nullptr && std::memcmp(reference, scratch, size) == 0;
  }

  // The bucket whose block equals `scratch` (of hash `hash`), or SIZE_MAX.
  std::size_t find(std::uint64_t hash, const char* scratch, std::size_t size,
                   std::uint64_t offset) {
    auto range = m_index.equal_range(hash);
    for (auto it = range.first; it != range.second; ++it) {
      if (same_block(m_buckets[it->second], scratch, size, offset)) {
        return it->second;
      }
    }
    return SIZE_MAX;
  }

  ReadFn m_read;
  void* m_context;
  std::vector<Arena> m_pool;  // blocks read, kept while their step lasts
  std::size_t m_pool_used = 0;
  Arena m_spare;
  std::vector<Bucket> m_buckets;
  std::unordered_multimap<std::uint64_t, std::size_t> m_index;
  std::atomic<bool> m_abandon{false};
};

bool read_opening(void* context, std::size_t member, char* buffer,
                  std::size_t size, std::uint64_t offset) {
  Reader& reader = *static_cast<Reader*>(context);
  if (!reader.ensure_open(member)) {
    return false;
  }
  const bool ok =
      read_exactly(reader.files[member].get(), buffer, size, offset);
  if (!ok) {
    reader.close(member);
  } else {
    reader.release_if_over(member);
  }
  return ok;
}

bool read_open(void* context, std::size_t member, char* buffer,
               std::size_t size, std::uint64_t offset) {
  const Reader& reader = *static_cast<const Reader*>(context);
  return reader.files[member] &&
         read_exactly(reader.files[member].get(), buffer, size, offset);
}

// The middle of `members` (all open), [from, to), compared on `threads`
// threads, each taking one stretch for all of them. A pair is alike when
// it reads alike in every stretch; the groups that do go to `done`.
template <typename Done>
void split_middle_in_parallel(Reader& reader,
                              const std::vector<std::size_t>& members,
                              std::uint64_t from, std::uint64_t to,
                              std::size_t threads, const Done& done) {
  const std::uint64_t length = to - from;
  std::uint64_t stretch = (length + threads - 1) / threads;
  stretch = (stretch + k_stretch_align - 1) / k_stretch_align * k_stretch_align;
  const std::size_t stretches =
      static_cast<std::size_t>((length + stretch - 1) / stretch);
  // labels[s][k]: the group member k fell into in stretch s, or none.
  std::vector<std::vector<std::size_t>> labels(
      stretches, std::vector<std::size_t>(members.size(), SIZE_MAX));
  std::unordered_map<std::size_t, std::size_t> position;
  for (std::size_t k = 0; k < members.size(); ++k) {
    position[members[k]] = k;
  }
  std::atomic<std::size_t> next{0};
  std::atomic<bool> all_apart{false};
  run_counted(std::min(threads, stretches), [&](bool) {
    Splitter splitter(read_open, &reader);
    for (std::size_t s; !all_apart && (s = next++) < stretches;) {
      TiedSet set;
      set.members = members;
      set.from = from + s * stretch;
      const std::uint64_t end = std::min(to, set.from + stretch);
      std::size_t group = 0;
      splitter.split(std::move(set), end, k_max_block,
                     [&](std::vector<std::size_t> alike) {
                       for (const std::size_t member : alike) {
                         labels[s][position.at(member)] = group;
                       }
                       ++group;
                     });
      if (group == 0) {
        all_apart = true;  // no two files alike here, so nowhere
      }
    }
  });
  if (all_apart || sys::stop_requested()) {
    return;
  }
  std::map<std::vector<std::size_t>, std::vector<std::size_t>> together;
  for (std::size_t k = 0; k < members.size(); ++k) {
    std::vector<std::size_t> key(stretches);
    bool in_all = true;
    for (std::size_t s = 0; s < stretches; ++s) {
      key[s] = labels[s][k];
      in_all = in_all && key[s] != SIZE_MAX;
    }
    if (in_all) {
      together[key].push_back(members[k]);
    }
  }
  for (auto& [key, alike] : together) {
    if (alike.size() >= 2) {
      done(std::move(alike));
    }
  }
}

// Whether every file of `sets` is open, so that threads may read them.
bool all_open(const Reader& reader,
              const std::vector<std::vector<std::size_t>>& sets) {
  for (const std::vector<std::size_t>& set : sets) {
    for (const std::size_t member : set) {
      if (!reader.files[member]) {
        return false;
      }
    }
  }
  return true;
}

// The middles [from, to) of several tied sets of open files, each short,
// compared at once, a set to a thread; the groups that read alike go to
// `done`, set after set.
template <typename Done>
void split_middles_at_once(Reader& reader,
                           std::vector<std::vector<std::size_t>>& sets,
                           std::uint64_t from, std::uint64_t to,
                           std::size_t threads, const Done& done) {
  std::vector<std::vector<std::vector<std::size_t>>> alike(sets.size());
  std::atomic<std::size_t> next{0};
  run_counted(std::min(threads, sets.size()), [&](bool) {
    Splitter splitter(read_open, &reader);
    for (std::size_t s; (s = next++) < sets.size();) {
      TiedSet middle;
      middle.members = std::move(sets[s]);
      middle.from = from;
      splitter.split(std::move(middle), to, k_min_block,
                     [&](std::vector<std::size_t> group) {
                       alike[s].push_back(std::move(group));
                     });
    }
  });
  for (std::vector<std::vector<std::size_t>>& groups : alike) {
    for (const std::vector<std::size_t>& group : groups) {
      done(group);
    }
  }
}

}  // namespace

std::vector<std::uint32_t> classify_contents(
    std::vector<ContentCandidate>& candidates, DirCache& dirs,
    std::size_t max_open_files, std::size_t threads) {
  std::vector<std::uint32_t> classes(candidates.size(), k_no_class);
  if (candidates.size() < 2) {
    return classes;
  }
  Reader reader{candidates, dirs, std::vector<sys::Fd>(candidates.size()), 0,
                std::max<std::size_t>(max_open_files, 1)};
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (candidates[i].file) {
      reader.files[i] = std::move(candidates[i].file);
      ++reader.open_count;
    }
  }
  std::uint32_t next_class = 0;
  // Files that read alike form a class, but for those that hold more bytes
  // than their status said (a pseudo file), and apart by their extended
  // attributes, as if their contents differed: a link would give one
  // file's to both names. These are read only now, for files already tied.
  std::map<std::string, std::vector<std::size_t>> by_attributes;
  std::string attributes;
  const auto give_class = [&](const std::vector<std::size_t>& alike) {
    by_attributes.clear();
    for (const std::size_t member : alike) {
      if (reader.ensure_open(member) &&
          ends_where_said(reader.files[member].get(),
                          candidates[member].identity.size) &&
          sys::read_extended_attributes(reader.files[member].get(),
                                        attributes) == 0) {
        by_attributes[attributes].push_back(member);
      }
      reader.close(member);
    }
    for (const auto& [key, members] : by_attributes) {
      if (members.size() < 2) {
        continue;
      }
      const std::uint32_t cls = next_class++;
      for (const std::size_t member : members) {
        classes[member] = cls;
      }
    }
  };

  // Files of different owner, group or mode never join, so they start in
  // different sets, and one whose access matches no other is not read at
  // all. So do files whose size changed since the walk: each is read as
  // long as it was when its status was taken. Within a set, reading in
  // inode order follows the disk layout more closely.
  std::vector<std::size_t> order(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    order[i] = i;
  }
  const auto set_key = [&](std::size_t i) {
    const Identity& id = candidates[i].identity;
    return std::tuple(id.size, id.uid, id.gid, id.mode);
  };
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return std::tuple(set_key(a), candidates[a].identity.ino) <
           std::tuple(set_key(b), candidates[b].identity.ino);
  });
  Splitter splitter(read_opening, &reader);
  for (std::size_t begin = 0; begin < order.size();) {
    std::size_t end = begin + 1;
    while (end < order.size() && set_key(order[end]) == set_key(order[begin])) {
      ++end;
    }
    if (end - begin < 2) {
      begin = end;
      continue;
    }
    // Each set is compared at both ends first, then through the middle.
    const std::uint64_t size = candidates[order[begin]].identity.size;
    const std::uint64_t head_end = std::min<std::uint64_t>(size, k_end_block);
    const std::uint64_t tail_from = std::max<std::uint64_t>(
        head_end, size > k_end_block ? size - k_end_block : 0);
    const auto split_middle = [&](std::vector<std::size_t> alike) {
      if (tail_from - head_end >= k_parallel_middle && threads > 1 &&
          alike.size() <= reader.max_open) {
        std::vector<std::size_t> open;
        for (const std::size_t member : alike) {
          if (reader.ensure_open(member)) {
            open.push_back(member);
          }
        }
        if (open.size() >= 2) {
          split_middle_in_parallel(reader, open, head_end, tail_from, threads,
                                   give_class);
        }
        for (const std::size_t member : open) {
          reader.close(member);
        }
        return;
      }
      TiedSet middle;
      middle.members = std::move(alike);
      middle.from = head_end;
      if (tail_from - head_end >= k_sequential_from) {
        for (const std::size_t member : middle.members) {
          if (reader.files[member]) {
            (void)::posix_fadvise(reader.files[member].get(), 0, 0,
                                  POSIX_FADV_SEQUENTIAL);
          }
        }
      }
      splitter.split(std::move(middle), tail_from, k_min_block, give_class);
    };
    // Middles still to compare, once both ends of every file are read.
    std::vector<std::vector<std::size_t>> middles;
    const auto split_tail = [&](std::vector<std::size_t> alike) {
      TiedSet tail;
      tail.members = std::move(alike);
      tail.from = tail_from;
      splitter.split(std::move(tail), size, k_end_block,
                     [&](std::vector<std::size_t> tied) {
                       middles.push_back(std::move(tied));
                     });
    };
    TiedSet head;
    head.members.assign(order.begin() + static_cast<std::ptrdiff_t>(begin),
                        order.begin() + static_cast<std::ptrdiff_t>(end));
    if (size == 0) {
      // Nothing to read, but a file that cannot be opened joins nothing.
      std::erase_if(head.members, [&](std::size_t member) {
        return !reader.ensure_open(member);
      });
    }
    splitter.split(std::move(head), head_end, k_end_block, split_tail);
    // Threads for the middles only where there is enough to read: a
    // thread per few MiB.
    std::uint64_t middle_bytes = 0;
    for (const std::vector<std::size_t>& tied : middles) {
      middle_bytes += tied.size() * (tail_from - head_end);
    }
    const std::size_t middle_threads = static_cast<std::size_t>(
        std::min<std::uint64_t>(threads, middle_bytes / k_bytes_a_thread));
    const bool short_middles = tail_from - head_end < k_parallel_middle;
    if (short_middles && middle_threads > 1 && middles.size() > 1 &&
        all_open(reader, middles)) {
      split_middles_at_once(reader, middles, head_end, tail_from,
                            middle_threads, give_class);
    } else {
      for (std::vector<std::size_t>& tied : middles) {
        split_middle(std::move(tied));
      }
    }
    begin = end;
  }
  return classes;
}

}  // namespace fyldra::search
