// Replacing a duplicate's name by a link to the survivor, or a copy.
#include "search/replace.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <string_view>

#include "present/quote.hpp"
#include "search/counters.hpp"
#include "sys/out_stream.hpp"

namespace fyldra::search {

namespace {

constexpr int k_name_attempts = 16;

std::string temp_name() {
  std::array<unsigned char, 8> random{};
  if (::getrandom(random.data(), random.size(), 0) !=
      static_cast<ssize_t>(random.size())) {
    // Fall back to something unlikely to collide; EEXIST retries cover it.
    thread_local unsigned counter = 0;
    const auto mix =
        static_cast<unsigned>(::getpid()) * 2654435761U + ++counter;
    for (std::size_t i = 0; i < random.size(); ++i) {
      random[i] = static_cast<unsigned char>(mix >> (i * 4));
    }
  }
  static constexpr char k_digits[] = "0123456789abcdef";
  std::string name = k_temp_prefix;
  for (const unsigned char byte : random) {
    name.push_back(k_digits[byte >> 4]);
    name.push_back(k_digits[byte & 15]);
  }
  return name;
}

// Says on standard error that the temporary name `name` in `dir_path`
// could not be removed, so that the user can remove it.
void report_leftover(std::string_view dir_path, const std::string& name) {
  std::string path(dir_path);
  if (path.empty() || path.back() != '/') {
    path.push_back('/');
  }
  path += name;
  sys::write_stderr(
      "Failed to remove temporary file: " + present::quoted_path(path) + "\n");
}

// Owns a temporary name in a directory: removes it unless committed.
class TempName {
 public:
  TempName(int dir, std::string_view dir_path, std::string name)
      : m_dir(dir), m_dir_path(dir_path), m_name(std::move(name)) {}
  TempName(const TempName&) = delete;
  TempName& operator=(const TempName&) = delete;
  ~TempName() {
    if (!m_committed) {
      remove();
    }
  }

  const char* c_str() const { return m_name.c_str(); }

  // Renames the temporary name over `target` in the same directory.
  // Returns 0, the errno of the failed rename, or EEXIST when `target`
  // already named the same file: rename(2) then succeeds without doing
  // anything, and the temporary name, still there, is removed here.
  int commit(const char* target) {
    if (::renameat(m_dir, m_name.c_str(), m_dir, target) != 0) {
      return errno;
    }
    m_committed = true;
    if (::unlinkat(m_dir, m_name.c_str(), 0) == 0) {
      return EEXIST;
    }
    if (errno != ENOENT) {
      report_leftover(m_dir_path, m_name);
    }
    return 0;
  }

 private:
  void remove() {
    if (::unlinkat(m_dir, m_name.c_str(), 0) != 0 && errno != ENOENT) {
      report_leftover(m_dir_path, m_name);
    }
  }

  int m_dir;
  std::string_view m_dir_path;
  std::string m_name;
  bool m_committed = false;
};

// A directory that will not take a new name: no write permission, a
// read-only file system, or (creating a file in it) an immutable
// directory. EPERM from linkat means the file may not be linked (protected
// hard links, an immutable or append-only file), so a copy is tried.
bool refuses_new_name(int error) {
  return error == EACCES || error == EROFS;
}

bool refuses_new_file(int error) {
  return refuses_new_name(error) || error == EPERM;
}

bool refuses_rename(int error) {
  return error == EACCES || error == EPERM || error == EROFS;
}

// Copies the whole of `source` into `target` from the start.
bool copy_contents(int source, int target) {
  std::array<char, std::size_t{128} * 1024> buffer{};
  off_t offset = 0;
  for (;;) {
    const ssize_t got = ::pread(source, buffer.data(), buffer.size(), offset);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    if (got == 0) {
      return true;
    }
    counters().bytes_read += static_cast<std::uint64_t>(got);
    offset += got;
    for (ssize_t written = 0; written < got;) {
      const ssize_t done = ::write(target, buffer.data() + written,
                                   static_cast<std::size_t>(got - written));
      if (done < 0) {
        if (errno == EINTR) {
          continue;
        }
        return false;
      }
      written += done;
    }
  }
}

// Renames `temp`, which names the first file as it was compared, over the
// second name.
LinkOutcome finish(TempName& temp, const NamedFile& second,
                   LinkOutcome success) {
  // The last look before the rename: a writer that got in since the
  // comparison keeps its file.
  if (!name_still_names(second)) {
    return LinkOutcome::skipped;
  }
  const int error = temp.commit(second.name);
  if (error == EEXIST) {
    // Someone else made the second name a link to the first file meanwhile:
    // the two names already are one file.
    return LinkOutcome::skipped;
  }
  if (error != 0) {
    return refuses_rename(error) ? LinkOutcome::dir_refused
                                 : LinkOutcome::failed;
  }
  return success;
}

LinkOutcome copy_into_place(const NamedFile& first, const NamedFile& second,
                            Identity& now_second) {
  sys::Fd source;
  struct stat status {};
  if (open_regular(first.dir, first.name, source, status) != 0) {
    return LinkOutcome::failed;
  }
  if (identity_of(status) != first.identity) {
    return LinkOutcome::skipped;
  }
  const int dir = second.dir;
  for (int attempt = 0; attempt < k_name_attempts; ++attempt) {
    std::string name = temp_name();
    sys::Fd target(
        ::openat(dir, name.c_str(),
                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!target) {
      const int error = errno;
      if (error == EEXIST) {
        continue;
      }
      return refuses_new_file(error) ? LinkOutcome::dir_refused
                                     : LinkOutcome::failed;
    }
    TempName temp(dir, second.dir_path, std::move(name));
    // Root's copy keeps the owner and group of the first file (which are
    // also the second's), so the name does not change hands. The mode is
    // set afterwards, explicitly, because a change of owner clears the
    // set-id bits and the file-creation mask must not narrow them.
    struct stat copy {};
    if ((::geteuid() == 0 &&
         ::fchown(target.get(), status.st_uid, status.st_gid) != 0) ||
        ::fchmod(target.get(), status.st_mode & 07777) != 0 ||
        !copy_contents(source.get(), target.get()) ||
        ::fsync(target.get()) != 0 || ::fstat(target.get(), &copy) != 0 ||
        target.close() != 0) {
      return LinkOutcome::failed;
    }
    // A writer that got in during the copy: the copy may be of neither
    // version.
    struct stat after {};
    counters().status_queries++;
    if (::fstat(source.get(), &after) != 0 ||
        identity_of(after) != first.identity) {
      return LinkOutcome::skipped;
    }
    const LinkOutcome outcome = finish(temp, second, LinkOutcome::copied);
    if (outcome == LinkOutcome::copied) {
      now_second = identity_of(copy);
    }
    return outcome;
  }
  return LinkOutcome::failed;
}

}  // namespace

LinkOutcome replace_with_link(const NamedFile& first, const NamedFile& second,
                              Identity& now_second) {
  // Renaming a name over another name of the same file would leave both.
  if (first.identity.ino == second.identity.ino) {
    return LinkOutcome::skipped;
  }
  // Nothing is made in a directory that cannot lose a name: a temporary
  // name there could be neither renamed over the second nor removed.
  if (second.dir_locked) {
    return LinkOutcome::dir_refused;
  }
  const int dir = second.dir;
  for (int attempt = 0; attempt < k_name_attempts; ++attempt) {
    std::string name = temp_name();
    if (::linkat(first.dir, first.name, dir, name.c_str(), 0) != 0) {
      const int error = errno;
      if (error == EEXIST) {
        continue;
      }
      if (refuses_new_name(error)) {
        return LinkOutcome::dir_refused;
      }
      return copy_into_place(first, second, now_second);
    }
    TempName temp(dir, second.dir_path, std::move(name));
    // The link went by name: make sure it reached the file we compared,
    // unchanged, and not one swapped in under that name or written since.
    struct stat status {};
    counters().status_queries++;
    if (::fstatat(dir, temp.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        identity_of(status) != first.identity) {
      return LinkOutcome::skipped;
    }
    const LinkOutcome outcome = finish(temp, second, LinkOutcome::linked);
    if (outcome == LinkOutcome::linked) {
      now_second = first.identity;
    }
    return outcome;
  }
  return LinkOutcome::failed;
}

}  // namespace fyldra::search
