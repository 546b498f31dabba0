// Opening files and directories by absolute path without following
// symbolic links.
#include "sys/open_no_symlinks.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>

namespace fyldra::sys {

namespace {

// Resolves absolute paths with links refused. `open_no_symlinks` first lets the kernel do it in
// one openat2 call, and falls back on `open_by_components`, which holds each directory open while
// it opens the next name in it. `split_parent` only cuts text and opens nothing.
constexpr int k_dir_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// `flags` are those of the last component.
int open_by_components(std::string_view path, int flags, Fd& out) {
  // A path of slashes alone has no component to walk, so the root itself gets the caller's flags.
  Fd current(::open("/", path.find_first_not_of('/') == std::string_view::npos
                             ? flags | O_CLOEXEC
                             : k_dir_flags));
  if (!current) {
    return errno;
  }
  std::string component;
  std::size_t pos = 0;
  while (pos < path.size()) {
    while (pos < path.size() && path[pos] == '/') {
      ++pos;
    }
    const std::size_t end = path.find('/', pos);
    const std::size_t stop = end == std::string_view::npos ? path.size() : end;
    if (stop == pos) {
      break;
    }
    component.assign(path.substr(pos, stop - pos));
    pos = stop;
    // Trailing slashes do not count: in "/a/b/", "a" is opened with `k_dir_flags` and "b" with
    // `flags`.
    const bool last =
        path.find_first_not_of('/', pos) == std::string_view::npos;
    const int open_flags = last ? flags | O_CLOEXEC : k_dir_flags;
    Fd next(
        ::openat(current.get(), component.c_str(), open_flags | O_NOFOLLOW));
    if (!next) {
      return errno;
    }
    // The move closes the parent, so the walk holds at most two descriptors at any depth.
    current = std::move(next);
  }
  out = std::move(current);
  return 0;
}

}  // namespace

int open_no_symlinks(std::string_view path, int flags, Fd& out) {
  if (path.empty() || path.front() != '/') {
    return EINVAL;
  }
  flags |= O_NOFOLLOW | O_CLOEXEC;
  // PATH_MAX counts the terminating null, so a path of exactly that length is already too long.
  if (path.size() < PATH_MAX) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.resolve = RESOLVE_NO_SYMLINKS;
    const std::string text(path);
    const long fd =
        ::syscall(SYS_openat2, AT_FDCWD, text.c_str(), &how, sizeof how);
    if (fd >= 0) {
      out = Fd(static_cast<int>(fd));
      return 0;
    }
    const int error = errno;
    // Only these errors lead to the walk; any other, such as ELOOP for a link, is the final
    // answer.
    if (error != ENOSYS && error != EINVAL && error != E2BIG &&
        error != ENAMETOOLONG) {
      return error;
    }
  }
  return open_by_components(path, flags, out);
}

int open_dir_no_symlinks(std::string_view path, int flags, Fd& out) {
  return open_no_symlinks(path, flags | O_DIRECTORY, out);
}

void split_parent(std::string_view path, std::string_view& dir,
                  std::string_view& name) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    dir = ".";
    name = path;
    return;
  }
  // A slash at 0 is kept, or the root would become an empty string.
  dir = slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
  name = path.substr(slash + 1);
}

}  // namespace fyldra::sys
