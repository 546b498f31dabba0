// Reaching files by name, and knowing them again: identities and opens.
#include "search/file_access.hpp"

#include <fcntl.h>

#include <cerrno>

#include "search/counters.hpp"
#include "search/join_rule.hpp"
#include "sys/open_no_symlinks.hpp"

namespace fyldra::search {

bool open_parent(std::string_view path, FileAt& out) {
  std::string_view dir;
  std::string_view name;
  sys::split_parent(path, dir, name);
  if (name.empty() || sys::open_dir_no_symlinks(dir, O_PATH, out.dir) != 0) {
    return false;
  }
  out.name.assign(name);
  return true;
}

std::optional<struct stat> status_no_follow(std::string_view path) {
  FileAt at;
  if (!open_parent(path, at)) {
    return std::nullopt;
  }
  struct stat status {};
  counters().status_queries++;
  if (::fstatat(at.dir.get(), at.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) !=
      0) {
    return std::nullopt;
  }
  return status;
}

namespace {

// Reading a file to compare it is no use of it: its access time stays as
// it was where this process may keep it so (its owner, or root).
constexpr int k_read_flags = O_RDONLY | O_NONBLOCK | O_NOATIME;

// Takes the status of the file just opened into `status`: 0, or the errno
// of the failure; EINVAL when it is not a regular file.
int take_regular(sys::Fd opened, sys::Fd& file, struct stat& status) {
  counters().files_opened++;
  counters().status_queries++;
  if (::fstat(opened.get(), &status) != 0) {
    return errno;
  }
  if (!S_ISREG(status.st_mode)) {
    return EINVAL;
  }
  file = std::move(opened);
  return 0;
}

}  // namespace

int open_regular(int dir, const char* name, sys::Fd& file,
                 struct stat& status) {
  sys::Fd opened(::openat(dir, name, k_read_flags | O_NOFOLLOW | O_CLOEXEC));
  if (!opened && errno == EPERM) {
    opened = sys::Fd(::openat(
        dir, name, (k_read_flags & ~O_NOATIME) | O_NOFOLLOW | O_CLOEXEC));
  }
  if (!opened) {
    return errno;
  }
  return take_regular(std::move(opened), file, status);
}

int open_regular_path(std::string_view path, sys::Fd& file,
                      struct stat& status) {
  sys::Fd opened;
  int error = sys::open_no_symlinks(path, k_read_flags, opened);
  if (error == EPERM) {
    error = sys::open_no_symlinks(path, k_read_flags & ~O_NOATIME, opened);
  }
  if (error != 0) {
    return error;
  }
  return take_regular(std::move(opened), file, status);
}

int regular_status(int dir, const char* name, struct stat& status) {
  counters().status_queries++;
  if (::fstatat(dir, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno;
  }
  return S_ISREG(status.st_mode) ? 0 : EINVAL;
}

bool open_for_reading(std::string_view path, FileAt& out) {
  if (!open_parent(path, out)) {
    return false;
  }
  struct stat status {};
  if (open_regular(out.dir.get(), out.name.c_str(), out.file, status) != 0) {
    return false;
  }
  out.identity = identity_of(status);
  out.changed = changed_at(status);
  return true;
}

bool still_same(const FileAt& file) {
  struct stat by_fd {};
  struct stat by_name {};
  counters().status_queries += 2;
  return ::fstat(file.file.get(), &by_fd) == 0 &&
         still_as_compared(by_fd, file.identity) &&
         ::fstatat(file.dir.get(), file.name.c_str(), &by_name,
                   AT_SYMLINK_NOFOLLOW) == 0 &&
         still_as_compared(by_name, file.identity);
}

}  // namespace fyldra::search
