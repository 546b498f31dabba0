// Whether a file's bytes are in memory already, asking for them ahead, and
// how much memory there is for them.
#include "sys/page_cache.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

namespace fyldra::sys {

namespace {

// The least any device lets one hint read: the read-ahead window Linux
// gives a device by default.
constexpr std::uint64_t k_least_reach = std::uint64_t{128} << 10;

// The number in kibibytes that the file at `path` holds, or 0.
std::uint64_t kib_in(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "re");
  if (file == nullptr) {
    return 0;
  }
  unsigned long long kib = 0;
  const bool read = std::fscanf(file, "%llu", &kib) == 1;
  (void)std::fclose(file);
  return read ? static_cast<std::uint64_t>(kib) : 0;
}

// The most one hint reads of a file on the device `dev`: Linux reads no
// more than the device's read-ahead window or its largest request, as its
// queue says (a partition's is its disk's), and the least of any device
// where it says nothing (a file system of no device of its own).
std::uint64_t hint_reach(dev_t dev) {
  static std::mutex mutex;
  static std::map<dev_t, std::uint64_t> known;
  const std::lock_guard lock(mutex);
  const auto found = known.find(dev);
  if (found != known.end()) {
    return found->second;
  }
  const std::string device = "/sys/dev/block/" + std::to_string(major(dev)) +
                             ":" + std::to_string(minor(dev));
  std::uint64_t kib = 0;
  for (const char* queue : {"/queue/", "/../queue/"}) {
    kib = std::max(kib_in(device + queue + "read_ahead_kb"),
                   kib_in(device + queue + "max_sectors_kb"));
    if (kib != 0) {
      break;
    }
  }
  const std::uint64_t reach = std::max(kib << 10, k_least_reach);
  known.emplace(dev, reach);
  return reach;
}

}  // namespace

bool must_wait_for(int fd, std::uint64_t offset) {
  char byte = 0;
  iovec probe{&byte, 1};
  return ::preadv2(fd, &probe, 1, static_cast<off_t>(offset), RWF_NOWAIT) < 0 &&
         errno == EAGAIN;
}

bool in_memory(int fd, std::uint64_t offset) {
  const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  const std::uint64_t at = offset / page * page;
  void* map =
      ::mmap(nullptr, page, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(at));
  if (map == MAP_FAILED) {
    return false;
  }
  unsigned char resident = 0;
  const bool in = ::mincore(map, page, &resident) == 0 && (resident & 1) != 0;
  (void)::munmap(map, page);
  return in;
}

void read_ahead(int fd, std::uint64_t from, std::uint64_t length) {
  // A hint reads no more than its device's reach: a longer range is asked
  // for in pieces.
  std::uint64_t piece = length;
  struct stat status {};
  if (length > k_least_reach && ::fstat(fd, &status) == 0) {
    piece = hint_reach(status.st_dev);
  }
  for (std::uint64_t at = from; at < from + length; at += piece) {
    // Only a hint: where it is refused, the reads wait as they would
    // anyway.
    (void)::posix_fadvise(
        fd, static_cast<off_t>(at),
        static_cast<off_t>(std::min(piece, from + length - at)),
        POSIX_FADV_WILLNEED);
  }
}

void wait_for(int fd, std::uint64_t offset) {
  // A read that fails has waited as long as it would have anyway.
  char byte = 0;
  (void)::pread(fd, &byte, 1, static_cast<off_t>(offset));
}

void read_through(int fd) {
  // Only a hint, as above.
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

std::int64_t ns_to_fetch(const std::vector<int>& files, std::uint64_t length) {
  const auto start = std::chrono::steady_clock::now();
  for (const int fd : files) {
    read_ahead(fd, 0, length);
  }
  for (const int fd : files) {
    wait_for(fd, 0);
  }
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now() - start)
      .count();
}

std::optional<std::uint64_t> available_memory() {
  std::FILE* info = std::fopen("/proc/meminfo", "re");
  if (info == nullptr) {
    return std::nullopt;
  }
  std::optional<std::uint64_t> bytes;
  char line[256];
  while (std::fgets(line, sizeof line, info) != nullptr) {
    unsigned long long kib = 0;
    if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) {
      bytes = static_cast<std::uint64_t>(kib) * 1024;
      break;
    }
  }
  (void)std::fclose(info);
  return bytes;
}

}  // namespace fyldra::sys
