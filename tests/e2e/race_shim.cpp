// Another process's renames at the moments that matter to a replacement,
// loaded into the program with LD_PRELOAD: right before its first link to
// a temporary name, and right before and right after its first exchange of
// names, it renames one path to another where the environment says so
// (FYLDRA_TEST_BEFORE_LINK, FYLDRA_TEST_BEFORE_EXCHANGE and
// FYLDRA_TEST_AFTER_EXCHANGE, each "FROM TO"), as a process racing the run
// might in those few microseconds.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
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
