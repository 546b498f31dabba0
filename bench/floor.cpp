// Lower bounds for a run, measured on the same trees as the tools:
//   walk     list every directory and query the status of every entry
//   read     walk, then read every byte of data of every file that has a
//            same-size partner, once, with page-aligned buffers (a hole,
//            which reads as zeros, needs no reading)
//   replace  read, then link a temporary name to the first file of each
//            family of identical files and rename it over each other name
// It is not a correct tool (families are found by hash alone); it only
// shows what the disk and the kernel allow.
//
// With --threads N the same work is done on N threads: directories are
// listed by whichever thread is free and a wide listing's status queries are
// shared out in chunks; the data is read in ranges, so that one large file
// keeps many threads busy; the links and renames are shared out by family.
// --count writes the bytes read to standard error, so that the two forms can
// be checked to read the same.
//
// With --physical (one thread only) the files to read are read in the order
// their data lies on the disk, whatever their size: by the physical address
// of each one's first extent (FIEMAP), by inode number for the files whose
// first extent the file system cannot say. That is the least a spinning disk
// can do, one request after the other.

#include <dirent.h>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <malloc.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

struct File {
  std::string path;
  std::uint64_t size;
  std::uint64_t ino;
};

struct Dirent64 {
  std::uint64_t ino;
  std::int64_t off;
  unsigned short reclen;
  unsigned char type;
  char name[1];
};

void walk(const std::string& root, std::vector<File>& files) {
  std::vector<std::string> stack = {root};
  static char buffer[1 << 16];
  while (!stack.empty()) {
    const std::string dir = std::move(stack.back());
    stack.pop_back();
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      continue;
    }
    for (;;) {
      const long got = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
      if (got <= 0) {
        break;
      }
      for (long at = 0; at < got;) {
        Dirent64 entry;
        std::memcpy(&entry, buffer + at, offsetof(Dirent64, name));
        const char* name = buffer + at + offsetof(Dirent64, name);
        at += entry.reclen;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
          continue;
        }
        struct stat status {};
        if (fstatat(fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
          continue;
        }
        if (S_ISDIR(status.st_mode)) {
          stack.push_back(dir + "/" + name);
        } else if (S_ISREG(status.st_mode) && status.st_size > 0) {
          files.push_back(File{dir + "/" + name,
                               static_cast<std::uint64_t>(status.st_size),
                               status.st_ino});
        }
      }
    }
    close(fd);
  }
}

// Hashes the data of the open `fd` between `begin` and `end`: every range
// that holds data, with its offset, and nothing of its holes, read `length`
// bytes at a time.
void hash_range(int fd, off_t begin, off_t end, char* buffer,
                std::size_t length, XXH3_state_t* state, std::uint64_t& bytes) {
  for (off_t at = begin; at < end;) {
    off_t data = lseek(fd, at, SEEK_DATA);
    if (data < 0 && errno == ENXIO) {
      break;  // a hole to the end
    }
    off_t hole = end;
    if (data < 0) {
      data = at;  // no holes to tell: all of the rest is read
    } else {
      if (data >= end) {
        break;  // a hole to the end of the range
      }
      hole = lseek(fd, data, SEEK_HOLE);
      if (hole < 0 || hole > end) {
        hole = end;
      }
    }
    XXH3_64bits_update(state, &data, sizeof data);
    for (off_t offset = data; offset < hole;) {
      const ssize_t got =
          pread(fd, buffer,
                std::min<std::size_t>(length,
                                      static_cast<std::size_t>(hole - offset)),
                offset);
      if (got <= 0) {
        return;
      }
      XXH3_64bits_update(state, buffer, static_cast<std::size_t>(got));
      bytes += static_cast<std::uint64_t>(got);
      offset += got;
    }
    at = hole;
  }
}

// Hashes the data of the open `fd`, `size` bytes, as hash_range does.
void hash_data(int fd, std::uint64_t size, char* buffer, std::size_t length,
               XXH3_state_t* state, std::uint64_t& bytes) {
  hash_range(fd, 0, static_cast<off_t>(size), buffer, length, state, bytes);
}

// The physical address of the first extent of the open `fd`, or nothing
// where the file system cannot say (no FIEMAP, data inline in the inode, no
// data at all).
std::optional<std::uint64_t> first_extent(int fd) {
  // Room for the header and one extent, aligned as both are.
  std::uint64_t room[(sizeof(fiemap) + sizeof(fiemap_extent)) /
                     sizeof(std::uint64_t)] = {};
  auto* map = reinterpret_cast<fiemap*>(room);
  map->fm_start = 0;
  map->fm_length = FIEMAP_MAX_OFFSET;
  map->fm_extent_count = 1;
  if (ioctl(fd, FS_IOC_FIEMAP, map) != 0 || map->fm_mapped_extents == 0 ||
      (map->fm_extents[0].fe_flags &
       (FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_DATA_INLINE)) != 0) {
    return std::nullopt;
  }
  return map->fm_extents[0].fe_physical;
}

// Sorts `reads` by where their data lies: by first extent, then the files
// whose first extent is not known by inode number.
void order_physically(std::vector<const File*>& reads) {
  struct Placed {
    const File* file;
    bool known;
    std::uint64_t where;
  };
  std::vector<Placed> placed;
  placed.reserve(reads.size());
  for (const File* file : reads) {
    std::optional<std::uint64_t> where;
    const int fd = open(file->path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      where = first_extent(fd);
      close(fd);
    }
    placed.push_back(
        Placed{file, where.has_value(), where.value_or(file->ino)});
  }
  std::sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
    return a.known != b.known ? a.known : a.where < b.where;
  });
  for (std::size_t i = 0; i < placed.size(); ++i) {
    reads[i] = placed[i].file;
  }
}

// The parallel form.

constexpr std::size_t k_chunk = 256;        // status queries of one task
constexpr std::uint64_t k_range = 4 << 20;  // bytes of one read task
constexpr std::size_t k_read_buffer = 1 << 20;
constexpr std::size_t k_listing_read = 1 << 16;  // bytes of one getdents64
constexpr std::size_t k_arena_block = 1 << 20;
constexpr std::uint32_t k_no_candidate = UINT32_MAX;
constexpr int k_mmap_max = 32 << 20;  // the most malloc takes from its heap

struct Name {
  const char* path;
  std::uint64_t size;
  std::uint64_t ino;
  XXH64_hash_t hash;
  std::uint32_t candidate;
  bool ok;
};

// Paths one thread makes, in blocks that never move: other threads read a
// directory's path while its maker goes on appending.
class Arena {
 public:
  const char* join(const char* dir, std::size_t dir_length, const char* name,
                   std::size_t& length) {
    const std::size_t name_length = std::strlen(name);
    length = dir_length + 1 + name_length;
    if (used_ + length + 1 > room_) {
      room_ = std::max(k_arena_block, length + 1);
      blocks_.emplace_back(new char[room_]);
      used_ = 0;
    }
    char* path = blocks_.back().get() + used_;
    std::memcpy(path, dir, dir_length);
    path[dir_length] = '/';
    std::memcpy(path + dir_length + 1, name, name_length + 1);
    used_ += length + 1;
    return path;
  }

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t used_ = 0;
  std::size_t room_ = 0;
};

// A wide directory's listing, kept open until the last of its chunks is
// queried.
struct Listing {
  int fd;
  const char* path;
  std::size_t length;
  std::unique_ptr<char[]> bytes;
  std::vector<std::uint32_t> names;  // offsets into bytes
  std::atomic<std::size_t> pending;
};

// A directory to list, or a chunk of a wide listing's names to query.
struct Task {
  const char* path;
  std::size_t length;
  Listing* listing;
  std::uint32_t begin;
  std::uint32_t end;
};

// One inode to read, of a size that has a partner.
struct Candidate {
  const char* path;
  std::uint64_t size;
  std::uint32_t first_item;
  std::uint32_t items;
};

// A range of a candidate's data, read by one thread.
struct Item {
  std::uint32_t candidate;
  std::uint32_t range;
};

// Names of one family to replace by links to `first`.
struct Slice {
  const Name* first;
  const Name* begin;
  const Name* end;
};

// Waits until all threads have come to it: the step after needs the whole
// of the one before.
class Barrier {
 public:
  explicit Barrier(std::size_t threads) : threads_(threads) {}

  void arrive_and_wait() {
    std::unique_lock lock(mutex_);
    const std::size_t round = round_;
    if (++arrived_ == threads_) {
      arrived_ = 0;
      ++round_;
      all_.notify_all();
      return;
    }
    all_.wait(lock, [&] { return round_ != round; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable all_;
  const std::size_t threads_;
  std::size_t arrived_ = 0;
  std::size_t round_ = 0;
};

// One thread's. Its names go straight to buckets by size; bucket t is then
// thread t's own to sort, to find candidates in and to sort into families,
// while the reads and the replacements of all buckets are shared out.
// Aligned apart: each thread writes its own counters.
struct alignas(64) Worker {
  Arena arena;
  std::vector<std::vector<Name>> buckets;
  std::unique_ptr<char[]> listing;
  std::size_t listing_room = 0;
  std::vector<std::uint32_t> entries;
  std::vector<Task> found;
  std::vector<Name> names;  // of this thread's bucket
  std::vector<Candidate> candidates;
  std::vector<Item> items;
  std::vector<XXH64_hash_t> item_hashes;
  std::vector<unsigned char> item_ok;
  std::vector<Slice> slices;
  char* buffer = nullptr;
  XXH3_state_t* state = nullptr;
  std::string temp;
  std::size_t files = 0;
  std::size_t read_files = 0;
  std::size_t replaced = 0;
  std::uint64_t bytes = 0;
};

struct Context {
  explicit Context(std::size_t thread_count, const std::string& run_mode)
      : threads(thread_count),
        mode(run_mode),
        workers(thread_count),
        sync(thread_count) {}

  const std::size_t threads;
  const std::string mode;
  std::vector<Worker> workers;
  Barrier sync;

  std::mutex mutex;
  std::condition_variable wake;
  std::vector<Task> stack;
  std::size_t busy = 0;
  std::size_t waiting = 0;
  bool done = false;

  std::atomic<std::size_t> next_item{0};
  std::atomic<std::size_t> next_slice{0};
};

// With the lock held: wakes as many waiting threads as there are new tasks.
void wake_for(Context& context, std::size_t tasks) {
  if (tasks == 0 || context.waiting == 0) {
    return;
  }
  if (tasks >= context.waiting) {
    context.wake.notify_all();
  } else {
    for (std::size_t i = 0; i < tasks; ++i) {
      context.wake.notify_one();
    }
  }
}

std::size_t bucket_of(std::uint64_t size, std::size_t buckets) {
  return static_cast<std::size_t>((size * 0x9E3779B97F4A7C15ULL) >> 32) %
         buckets;
}

void query(Worker& worker, int fd, const char* dir, std::size_t dir_length,
           const char* name) {
  struct stat status {};
  if (fstatat(fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return;
  }
  std::size_t length = 0;
  if (S_ISDIR(status.st_mode)) {
    const char* path = worker.arena.join(dir, dir_length, name, length);
    worker.found.push_back(Task{path, length, nullptr, 0, 0});
  } else if (S_ISREG(status.st_mode) && status.st_size > 0) {
    const char* path = worker.arena.join(dir, dir_length, name, length);
    const auto size = static_cast<std::uint64_t>(status.st_size);
    worker.buckets[bucket_of(size, worker.buckets.size())].push_back(
        Name{path, size, status.st_ino, 0, k_no_candidate, false});
    ++worker.files;
  }
}

void query_chunk(Worker& worker, Listing* listing, std::uint32_t begin,
                 std::uint32_t end) {
  for (std::uint32_t i = begin; i < end; ++i) {
    query(worker, listing->fd, listing->path, listing->length,
          listing->bytes.get() + listing->names[i]);
  }
  if (listing->pending.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    close(listing->fd);
    delete listing;
  }
}

void list(Context& context, Worker& worker, const Task& task) {
  const int fd = open(task.path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return;
  }
  // The whole listing first: only then is it known whether it is wide.
  std::size_t used = 0;
  worker.entries.clear();
  for (;;) {
    if (worker.listing_room - used < k_listing_read) {
      const std::size_t room =
          std::max(2 * worker.listing_room, k_listing_read);
      std::unique_ptr<char[]> grown(new char[room]);
      if (used > 0) {
        std::memcpy(grown.get(), worker.listing.get(), used);
      }
      worker.listing = std::move(grown);
      worker.listing_room = room;
    }
    const long got = syscall(SYS_getdents64, fd, worker.listing.get() + used,
                             k_listing_read);
    if (got <= 0) {
      break;
    }
    const auto listed = static_cast<std::size_t>(got);
    for (std::size_t at = 0; at < listed;) {
      Dirent64 entry;
      std::memcpy(&entry, worker.listing.get() + used + at,
                  offsetof(Dirent64, name));
      const std::size_t name_at = used + at + offsetof(Dirent64, name);
      const char* name = worker.listing.get() + name_at;
      at += entry.reclen;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
        continue;
      }
      worker.entries.push_back(static_cast<std::uint32_t>(name_at));
    }
    used += listed;
  }
  const std::size_t count = worker.entries.size();
  if (count <= k_chunk) {
    for (const std::uint32_t name_at : worker.entries) {
      query(worker, fd, task.path, task.length, worker.listing.get() + name_at);
    }
    close(fd);
    return;
  }
  // Wide: the listing leaves with its chunks and this thread starts a new
  // buffer.
  const std::size_t chunks = (count + k_chunk - 1) / k_chunk;
  auto* listing = new Listing{fd,
                              task.path,
                              task.length,
                              std::move(worker.listing),
                              std::move(worker.entries),
                              {chunks}};
  worker.listing_room = 0;
  worker.entries = {};
  {
    const std::lock_guard lock(context.mutex);
    for (std::size_t c = 1; c < chunks; ++c) {
      context.stack.push_back(
          Task{nullptr, 0, listing, static_cast<std::uint32_t>(c * k_chunk),
               static_cast<std::uint32_t>(std::min(count, (c + 1) * k_chunk))});
    }
    wake_for(context, chunks - 1);
  }
  query_chunk(worker, listing, 0, static_cast<std::uint32_t>(k_chunk));
}

// Returns once the stack is empty and no thread is busy: every thread's
// names are then complete, and seen complete (the lock orders them).
void walk_shared(Context& context, Worker& worker) {
  Task task{};
  bool have = false;
  for (;;) {
    if (!have) {
      std::unique_lock lock(context.mutex);
      while (context.stack.empty()) {
        if (context.done) {
          return;
        }
        if (context.busy == 0) {
          context.done = true;
          context.wake.notify_all();
          return;
        }
        ++context.waiting;
        context.wake.wait(lock);
        --context.waiting;
      }
      task = context.stack.back();
      context.stack.pop_back();
      ++context.busy;
    }
    worker.found.clear();
    if (task.listing != nullptr) {
      query_chunk(worker, task.listing, task.begin, task.end);
    } else {
      list(context, worker, task);
    }
    // One subdirectory is kept to go on with, without the lock.
    have = !worker.found.empty();
    if (have) {
      task = worker.found.back();
      worker.found.pop_back();
    }
    if (!have || !worker.found.empty()) {
      const std::lock_guard lock(context.mutex);
      context.stack.insert(context.stack.end(), worker.found.begin(),
                           worker.found.end());
      wake_for(context, worker.found.size());
      if (!have) {
        --context.busy;
        if (context.busy == 0 && context.stack.empty()) {
          context.done = true;
          context.wake.notify_all();
          return;
        }
      }
    }
  }
}

// This thread's bucket of sizes: its names sorted, one candidate an inode of
// each size that has a partner, and the ranges to read of each.
void find_candidates(Context& context, Worker& worker, std::size_t bucket) {
  std::size_t total = 0;
  for (const Worker& other : context.workers) {
    total += other.buckets[bucket].size();
  }
  std::vector<Name>& names = worker.names;
  names.reserve(total);
  for (const Worker& other : context.workers) {
    names.insert(names.end(), other.buckets[bucket].begin(),
                 other.buckets[bucket].end());
  }
  std::sort(names.begin(), names.end(), [](const Name& a, const Name& b) {
    return a.size != b.size ? a.size < b.size : a.ino < b.ino;
  });
  for (std::size_t group = 0; group < names.size();) {
    std::size_t end = group + 1;
    while (end < names.size() && names[end].size == names[group].size) {
      ++end;
    }
    if (end - group >= 2) {
      const std::uint64_t size = names[group].size;
      const auto ranges =
          static_cast<std::uint32_t>((size + k_range - 1) / k_range);
      for (std::size_t i = group; i < end; ++i) {
        if (i == group || names[i].ino != names[i - 1].ino) {
          const auto candidate =
              static_cast<std::uint32_t>(worker.candidates.size());
          const auto first = static_cast<std::uint32_t>(worker.items.size());
          for (std::uint32_t r = 0; r < ranges; ++r) {
            worker.items.push_back(Item{candidate, r});
          }
          worker.candidates.push_back(
              Candidate{names[i].path, size, first, ranges});
        }
        names[i].candidate =
            static_cast<std::uint32_t>(worker.candidates.size() - 1);
      }
    }
    group = end;
  }
  worker.item_hashes.resize(worker.items.size());
  worker.item_ok.resize(worker.items.size());
}

// Where each thread's tasks start in the count of all of them: the tasks of
// every bucket are claimed by every thread, one at a time.
template <typename Count>
std::vector<std::size_t> starts_of(const Context& context, Count count) {
  std::vector<std::size_t> starts(context.threads + 1);
  for (std::size_t t = 0; t < context.threads; ++t) {
    starts[t + 1] = starts[t] + count(context.workers[t]);
  }
  return starts;
}

// The bucket of task `i` of all, and its index there.
std::pair<std::size_t, std::size_t> locate(
    const std::vector<std::size_t>& starts, std::size_t i) {
  const auto after = std::upper_bound(starts.begin(), starts.end(), i);
  const auto bucket = static_cast<std::size_t>(after - starts.begin()) - 1;
  return {bucket, i - starts[bucket]};
}

void read_items(Context& context, Worker& worker) {
  const std::vector<std::size_t> starts = starts_of(
      context, [](const Worker& other) { return other.items.size(); });
  for (;;) {
    const std::size_t i =
        context.next_item.fetch_add(1, std::memory_order_relaxed);
    if (i >= starts.back()) {
      break;
    }
    const auto [bucket, at] = locate(starts, i);
    Worker& owner = context.workers[bucket];
    const Item item = owner.items[at];
    const Candidate& candidate = owner.candidates[item.candidate];
    const int fd = open(candidate.path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      continue;
    }
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    const std::uint64_t begin = item.range * k_range;
    const std::uint64_t end = std::min(candidate.size, begin + k_range);
    XXH3_64bits_reset(worker.state);
    hash_range(fd, static_cast<off_t>(begin), static_cast<off_t>(end),
               worker.buffer, k_read_buffer, worker.state, worker.bytes);
    owner.item_hashes[at] = XXH3_64bits_digest(worker.state);
    owner.item_ok[at] = 1;
    close(fd);
  }
}

// Hashes of this bucket's candidates from those of their ranges, and its
// names sorted into families.
void find_families(Context& context, Worker& worker) {
  for (Candidate& candidate : worker.candidates) {
    bool ok = true;
    for (std::uint32_t r = 0; r < candidate.items; ++r) {
      ok = ok && worker.item_ok[candidate.first_item + r] != 0;
    }
    if (!ok) {
      candidate.items = 0;  // not read: in no family
      continue;
    }
    ++worker.read_files;
    // Kept in the hash of the first range.
    if (candidate.items > 1) {
      const XXH64_hash_t* hashes = &worker.item_hashes[candidate.first_item];
      worker.item_hashes[candidate.first_item] =
          XXH3_64bits(hashes, candidate.items * sizeof *hashes);
    }
  }
  std::vector<Name>& names = worker.names;
  for (Name& name : names) {
    if (name.candidate == k_no_candidate) {
      continue;
    }
    const Candidate& candidate = worker.candidates[name.candidate];
    name.ok = candidate.items > 0;
    name.hash = name.ok ? worker.item_hashes[candidate.first_item] : 0;
  }
  names.erase(std::remove_if(names.begin(), names.end(),
                             [](const Name& name) { return !name.ok; }),
              names.end());
  std::sort(names.begin(), names.end(), [](const Name& a, const Name& b) {
    return a.size != b.size ? a.size < b.size : a.hash < b.hash;
  });
  if (context.mode != "replace") {
    return;
  }
  for (std::size_t family = 0; family < names.size();) {
    std::size_t end = family + 1;
    while (end < names.size() && names[end].size == names[family].size &&
           names[end].hash == names[family].hash) {
      ++end;
    }
    // A large family is shared out too, a chunk of names at a time.
    for (std::size_t at = family + 1; at < end; at += k_chunk) {
      worker.slices.push_back(
          Slice{names.data() + family, names.data() + at,
                names.data() + std::min(end, at + k_chunk)});
    }
    family = end;
  }
}

void replace_slices(Context& context, Worker& worker, std::size_t thread) {
  const std::vector<std::size_t> starts = starts_of(
      context, [](const Worker& other) { return other.slices.size(); });
  // A temporary name of each thread's own: two threads may replace names in
  // the same directory at once.
  const std::string suffix = ".floor-tmp" + std::to_string(thread);
  for (;;) {
    const std::size_t i =
        context.next_slice.fetch_add(1, std::memory_order_relaxed);
    if (i >= starts.back()) {
      return;
    }
    const auto [bucket, at] = locate(starts, i);
    const Slice slice = context.workers[bucket].slices[at];
    for (const Name* name = slice.begin; name < slice.end; ++name) {
      if (name->ino == slice.first->ino) {
        continue;
      }
      const char* slash = std::strrchr(name->path, '/');
      worker.temp.assign(name->path,
                         static_cast<std::size_t>(slash + 1 - name->path));
      worker.temp += suffix;
      if (link(slice.first->path, worker.temp.c_str()) == 0 &&
          rename(worker.temp.c_str(), name->path) == 0) {
        ++worker.replaced;
      }
    }
  }
}

void work(Context& context, std::size_t thread) {
  Worker& worker = context.workers[thread];
  walk_shared(context, worker);
  if (context.mode != "walk") {
    find_candidates(context, worker, thread);
    context.sync.arrive_and_wait();
    read_items(context, worker);
    context.sync.arrive_and_wait();
    find_families(context, worker);
    if (context.mode == "replace") {
      context.sync.arrive_and_wait();
      replace_slices(context, worker, thread);
    }
  }
  context.sync.arrive_and_wait();
  if (thread != 0) {
    // Ended with the process: an exiting thread hands its stack back, which
    // makes every other core flush its mappings.
    for (;;) {
      pause();
    }
  }
}

// Threads open descriptors at once: the table is grown to its size now,
// while only one thread holds it, and never again while they run.
void grow_descriptors() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return;
  }
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  constexpr rlim_t k_enough = 1 << 16;
  const rlim_t high = std::min(limit.rlim_cur, k_enough) - 1;
  if (dup2(STDERR_FILENO, static_cast<int>(high)) >= 0) {
    close(static_cast<int>(high));
  }
}

struct Totals {
  std::size_t files = 0;
  std::size_t read_files = 0;
  std::size_t replaced = 0;
  std::uint64_t bytes = 0;
};

Totals run_parallel(const std::string& mode, std::size_t threads, char** roots,
                    int count) {
  grow_descriptors();
  // Memory freed while threads run stays with the process: handing it back
  // makes every core flush its mappings.
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
  mallopt(M_MMAP_THRESHOLD, k_mmap_max);
  // Never freed: the process ends after the count, and its memory goes back
  // whole instead of a block at a time.
  auto* kept = new Context(threads, mode);
  Context& context = *kept;
  for (Worker& worker : context.workers) {
    worker.buckets.resize(threads);
    worker.buffer = static_cast<char*>(std::aligned_alloc(4096, k_read_buffer));
    worker.state = XXH3_createState();
  }
  for (int i = count - 1; i >= 0; --i) {
    context.stack.push_back(
        Task{roots[i], std::strlen(roots[i]), nullptr, 0, 0});
  }
  for (std::size_t t = 1; t < threads; ++t) {
    std::thread(work, std::ref(context), t).detach();
  }
  work(context, 0);
  Totals totals;
  for (const Worker& worker : context.workers) {
    totals.files += worker.files;
    totals.read_files += worker.read_files;
    totals.replaced += worker.replaced;
    totals.bytes += worker.bytes;
  }
  return totals;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t threads = 1;
  bool count = false;
  bool physical = false;
  int first = 1;
  for (; first < argc && std::strncmp(argv[first], "--", 2) == 0; ++first) {
    if (std::strcmp(argv[first], "--count") == 0) {
      count = true;
    } else if (std::strcmp(argv[first], "--physical") == 0) {
      physical = true;
    } else if (std::strcmp(argv[first], "--threads") == 0 && first + 1 < argc) {
      threads = std::strtoul(argv[++first], nullptr, 10);
    } else {
      first = argc;  // unknown: the usage
    }
  }
  const std::string mode = first < argc ? argv[first] : "";
  if (argc - first < 2 || threads == 0 || (physical && threads > 1)) {
    std::fprintf(stderr,
                 "usage: %s [--threads N | --physical] [--count] "
                 "walk|read|replace DIR...\n",
                 argv[0]);
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  if (threads > 1) {
    const Totals totals =
        run_parallel(mode, threads, argv + first + 1, argc - first - 1);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
            .count();
    std::printf("%s: %zu files, %zu read, %zu replaced, %.3f s\n", mode.c_str(),
                totals.files, totals.read_files, totals.replaced, seconds);
    if (count) {
      std::fprintf(stderr, "%llu bytes read\n",
                   static_cast<unsigned long long>(totals.bytes));
    }
    return 0;
  }
  std::vector<File> files;
  for (int i = first + 1; i < argc; ++i) {
    walk(argv[i], files);
  }
  std::size_t read_files = 0;
  std::size_t replaced = 0;
  std::uint64_t bytes = 0;
  if (mode != "walk") {
    std::unordered_map<std::uint64_t, std::vector<const File*>> by_size;
    for (const File& file : files) {
      by_size[file.size].push_back(&file);
    }
    constexpr std::size_t k_buffer = 1 << 20;
    char* buffer = static_cast<char*>(std::aligned_alloc(4096, k_buffer));
    std::map<std::pair<std::uint64_t, XXH64_hash_t>, std::vector<const File*>>
        families;
    // One name of each inode of a shared size is read.
    std::vector<const File*> reads;
    for (auto& [size, group] : by_size) {
      if (group.size() < 2) {
        continue;
      }
      std::unordered_set<std::uint64_t> seen;
      for (const File* file : group) {
        if (seen.insert(file->ino).second) {
          reads.push_back(file);
        }
      }
    }
    if (physical) {
      order_physically(reads);
    }
    std::map<std::pair<std::uint64_t, std::uint64_t>, XXH64_hash_t> hashes;
    XXH3_state_t* state = XXH3_createState();
    for (const File* file : reads) {
      const int fd = open(file->path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        continue;
      }
      posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
      XXH3_64bits_reset(state);
      hash_data(fd, file->size, buffer, k_buffer, state, bytes);
      hashes.emplace(std::pair{file->size, file->ino},
                     XXH3_64bits_digest(state));
      close(fd);
      ++read_files;
    }
    XXH3_freeState(state);
    for (auto& [size, group] : by_size) {
      if (group.size() < 2) {
        continue;
      }
      for (const File* file : group) {
        const auto found = hashes.find({size, file->ino});
        if (found != hashes.end()) {
          families[{size, found->second}].push_back(file);
        }
      }
    }
    std::free(buffer);
    if (mode == "replace") {
      for (auto& [key, family] : families) {
        for (std::size_t i = 1; i < family.size(); ++i) {
          if (family[i]->ino == family[0]->ino) {
            continue;
          }
          const std::string& target = family[i]->path;
          const std::string temp =
              target.substr(0, target.rfind('/') + 1) + ".floor-tmp";
          if (link(family[0]->path.c_str(), temp.c_str()) == 0 &&
              rename(temp.c_str(), target.c_str()) == 0) {
            ++replaced;
          }
        }
      }
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  std::printf("%s: %zu files, %zu read, %zu replaced, %.3f s\n", mode.c_str(),
              files.size(), read_files, replaced, seconds);
  if (count) {
    std::fprintf(stderr, "%llu bytes read\n",
                 static_cast<unsigned long long>(bytes));
  }
  return 0;
}
