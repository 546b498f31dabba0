// Another process's renames at the moments that matter to a replacement,
// loaded into the program with LD_PRELOAD: right before its first link to
// a temporary name, and right before and right after its first exchange of
// names, it renames one path to another where the environment says so
// (FYLDRA_TEST_BEFORE_LINK, FYLDRA_TEST_BEFORE_EXCHANGE and
// FYLDRA_TEST_AFTER_EXCHANGE, each "FROM TO"), as a process racing the run
// might in those few microseconds; and the first time the run waits for
// young files to settle, it renames as FYLDRA_TEST_WHILE_SETTLING says, as
// a program saving a file renames its scratch file over it in that while.
// FYLDRA_TEST_WRITE_DURING_COPY names a file to which a line is appended
// the first time the run writes to a temporary name (a copy being made),
// as a writer that gets in during the copy would.
// FYLDRA_TEST_NO_DATA_MAP set makes SEEK_DATA and SEEK_HOLE fail with
// EINVAL, as on a file system that cannot say where a file's data lies.
// FYLDRA_TEST_FAIL_FSYNC set makes every fsync of a temporary name's file
// fail with EIO, as on a disk that lost the write.
// FYLDRA_TEST_TOUCH_AT_START names a file whose status is changed (renamed
// away and back) right before the run reads its clock as it begins, so
// that it is as young as a file can be that the run may join.
// It also tells when the run began, by
// the real-time clock the run reads once as it begins:
// FYLDRA_TEST_BEGAN_FD names a descriptor to write one byte to then, once
// the coarse clock that stamps files' times has passed that moment (so
// that whatever another process changes from the byte on is stamped
// later), and FYLDRA_TEST_CLOCK_BEHIND a number of seconds that clock
// reads behind.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Renames as the variable `name` says, the first time only.
void rename_once(const char* name, std::atomic<bool>& done) {
  const char* value = std::getenv(name);
  if (value == nullptr || done.exchange(true)) {
    return;
  }
  const char* space = std::strchr(value, ' ');
  if (space == nullptr) {
    return;
  }
  const std::string from(value, space);
  (void)::rename(from.c_str(), space + 1);
}

std::atomic<bool> g_before_link{false};
std::atomic<bool> g_before_exchange{false};
std::atomic<bool> g_after_exchange{false};
std::atomic<bool> g_while_settling{false};
std::atomic<bool> g_during_copy{false};

// Whether the open `fd` is a temporary name's file, by its path.
bool is_temp_file(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char path[4096];
  const ssize_t length = ::readlink(link, path, sizeof path - 1);
  if (length <= 0) {
    return false;
  }
  path[length] = '\0';
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr && std::strncmp(slash + 1, ".fyldra-tmp.", 12) == 0;
}

// Appends a line to the file FYLDRA_TEST_WRITE_DURING_COPY names, once, at
// the first write to a temporary name.
void write_during_copy(int fd) {
  const char* path = std::getenv("FYLDRA_TEST_WRITE_DURING_COPY");
  if (path == nullptr || g_during_copy.load() || !is_temp_file(fd) ||
      g_during_copy.exchange(true)) {
    return;
  }
  const int writer = ::open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
  if (writer >= 0) {
    (void)!::write(writer, "late\n", 5);
    ::close(writer);
  }
}

}  // namespace

extern "C" int linkat(int olddirfd, const char* oldpath, int newdirfd,
                      const char* newpath, int flags) {
  using Real = int (*)(int, const char*, int, const char*, int);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "linkat"));
  if (std::strncmp(newpath, ".fyldra-tmp.", 12) == 0) {
    rename_once("FYLDRA_TEST_BEFORE_LINK", g_before_link);
  }
  return real(olddirfd, oldpath, newdirfd, newpath, flags);
}

extern "C" int renameat2(int olddirfd, const char* oldpath, int newdirfd,
                         const char* newpath, unsigned int flags) {
  using Real = int (*)(int, const char*, int, const char*, unsigned int);
  static const auto real =
      reinterpret_cast<Real>(dlsym(RTLD_NEXT, "renameat2"));
  const bool exchange = (flags & RENAME_EXCHANGE) != 0;
  if (exchange) {
    rename_once("FYLDRA_TEST_BEFORE_EXCHANGE", g_before_exchange);
  }
  const int result = real(olddirfd, oldpath, newdirfd, newpath, flags);
  if (exchange) {
    rename_once("FYLDRA_TEST_AFTER_EXCHANGE", g_after_exchange);
  }
  return result;
}

extern "C" ssize_t pwrite64(int fd, const void* buffer, size_t count,
                            off_t offset) {
  using Real = ssize_t (*)(int, const void*, size_t, off_t);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "pwrite64"));
  write_during_copy(fd);
  return real(fd, buffer, count, offset);
}

extern "C" ssize_t pwrite(int fd, const void* buffer, size_t count,
                          off_t offset) {
  return pwrite64(fd, buffer, count, offset);
}

extern "C" off64_t lseek64(int fd, off64_t offset, int whence) {
  using Real = off64_t (*)(int, off64_t, int);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "lseek64"));
  if ((whence == SEEK_DATA || whence == SEEK_HOLE) &&
      std::getenv("FYLDRA_TEST_NO_DATA_MAP") != nullptr) {
    errno = EINVAL;
    return -1;
  }
  return real(fd, offset, whence);
}

extern "C" off_t lseek(int fd, off_t offset, int whence) {
  return lseek64(fd, offset, whence);
}

extern "C" int fsync(int fd) {
  using Real = int (*)(int);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "fsync"));
  if (std::getenv("FYLDRA_TEST_FAIL_FSYNC") != nullptr && is_temp_file(fd)) {
    errno = EIO;
    return -1;
  }
  return real(fd);
}

extern "C" int nanosleep(const struct timespec* wait, struct timespec* left) {
  using Real = int (*)(const struct timespec*, struct timespec*);
  static const auto real =
      reinterpret_cast<Real>(dlsym(RTLD_NEXT, "nanosleep"));
  rename_once("FYLDRA_TEST_WHILE_SETTLING", g_while_settling);
  return real(wait, left);
}

extern "C" int clock_gettime(clockid_t clock, struct timespec* now) {
  using Real = int (*)(clockid_t, struct timespec*);
  static const auto real =
      reinterpret_cast<Real>(dlsym(RTLD_NEXT, "clock_gettime"));
  static std::atomic<bool> touched{false};
  if (const char* path = std::getenv("FYLDRA_TEST_TOUCH_AT_START");
      path != nullptr && clock == CLOCK_REALTIME && !touched.exchange(true)) {
    const std::string aside = std::string(path) + ".touched";
    if (::rename(path, aside.c_str()) == 0) {
      (void)::rename(aside.c_str(), path);
    }
  }
  const int result = real(clock, now);
  if (clock != CLOCK_REALTIME || result != 0) {
    return result;
  }
  if (const char* behind = std::getenv("FYLDRA_TEST_CLOCK_BEHIND")) {
    now->tv_sec -= std::atol(behind);
  }
  static std::atomic<bool> told{false};
  if (const char* fd = std::getenv("FYLDRA_TEST_BEGAN_FD");
      fd != nullptr && !told.exchange(true)) {
    for (timespec coarse{};
         real(CLOCK_REALTIME_COARSE, &coarse) == 0 &&
         (coarse.tv_sec < now->tv_sec ||
          (coarse.tv_sec == now->tv_sec && coarse.tv_nsec <= now->tv_nsec));) {
      ::usleep(100);
    }
    (void)!::write(std::atoi(fd), "", 1);
  }
  return result;
}
