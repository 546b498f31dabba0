// Limits of the process that budgets are sized from.
#include "sys/limits.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <thread>

#include "sys/fd.hpp"

namespace fyldra::sys {

int retry_out_of_descriptors(int tries, const std::function<int()>& open) {
  int error = open();
  for (int tried = 1; out_of_descriptors(error) && tried < tries; ++tried) {
    std::this_thread::yield();
    error = open();
  }
  return error;
}

std::optional<std::size_t> soft_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 ||
      limit.rlim_cur == RLIM_INFINITY) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(limit.rlim_cur);
}

std::size_t descriptors_in_use() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) {
    return 3;
  }
  std::size_t count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') {
      ++count;
    }
  }
  (void)::closedir(dir);
  // The listing's own descriptor was among them.
  return count > 0 ? count - 1 : 0;
}

std::size_t usable_cores() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (::sched_getaffinity(0, sizeof cores, &cores) == 0) {
    return std::max(1, CPU_COUNT(&cores));
  }
  return std::max(1U, std::thread::hardware_concurrency());
}

void reserve_descriptor_table(std::size_t count) {
  if (count == 0 || count > static_cast<std::size_t>(INT32_MAX)) {
    return;
  }
  // Occupying the highest slot makes the kernel allocate the table up to
  // it; the table keeps its size after the slot is freed.
  const int slot = static_cast<int>(count - 1);
  if (::fcntl(slot, F_GETFD) >= 0) {
    return;
  }
  const Fd probe(::open("/", O_PATH | O_CLOEXEC));
  if (probe && ::dup2(probe.get(), slot) == slot) {
    (void)::close(slot);
  }
}

}  // namespace fyldra::sys
