// Replacing a duplicate's name by a link to the survivor, or a copy.
#include "search/replace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "search/counters.hpp"
#include "search/join_rule.hpp"
#include "search/savings.hpp"
#include "search/temp_name.hpp"
#include "sys/data_ranges.hpp"
#include "sys/extended_attributes.hpp"
#include "sys/lease.hpp"
#include "sys/own_descriptors.hpp"

namespace fyldra::search {

namespace {

constexpr int k_name_attempts = 16;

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

LinkOutcome rename_failure(int error) {
  if (error == EACCES || error == EPERM || error == EROFS) {
    return LinkOutcome::dir_refused;
  }
  // A file system that counts names per directory may refuse here.
  return error == EMLINK ? LinkOutcome::too_many_links : LinkOutcome::failed;
}

// Copies bytes [`from`, `to`) of `source` into `target` at the same
// offsets, or from `from` to the end of `source` when `to` is UINT64_MAX.
bool copy_range(int source, int target, std::uint64_t from, std::uint64_t to) {
  std::array<char, std::size_t{128} * 1024> buffer{};
  auto offset = static_cast<off_t>(from);
  while (static_cast<std::uint64_t>(offset) < to) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(
        buffer.size(), to - static_cast<std::uint64_t>(offset)));
    const ssize_t got = ::pread(source, buffer.data(), want, offset);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    if (got == 0) {
      return true;
    }
    count_bytes_read(static_cast<std::uint64_t>(got));
    for (ssize_t written = 0; written < got;) {
      const ssize_t done =
          ::pwrite(target, buffer.data() + written,
                   static_cast<std::size_t>(got - written), offset + written);
      if (done < 0) {
        if (errno == EINTR) {
          continue;
        }
        return false;
      }
      written += done;
    }
    offset += got;
  }
  return true;
}

// Copies the `size` bytes of `source` into the empty `target`. Only the
// ranges that hold data are written where the source has holes, so that
// the copy keeps them (a copy made to save space must not take more than
// the file it copies); where the file system cannot tell, every byte is.
bool copy_contents(int source, int target, std::uint64_t size) {
  const std::optional<std::vector<sys::ByteRange>> data =
      sys::data_ranges(source, size);
  if (!data) {
    return copy_range(source, target, 0, UINT64_MAX);
  }
  for (const sys::ByteRange& range : *data) {
    if (!copy_range(source, target, range.begin, range.end)) {
      return false;
    }
  }
  return ::ftruncate(target, static_cast<off_t>(size)) == 0;
}

// Whether no process has begun to open the held file for writing.
bool unbroken(const HeldFile& held) {
  return !held.leased || sys::lease_held(held.fd.get());
}

// What the second name names right before it is replaced: `linked` while
// it is the second file as compared, `one_file` once it names the first
// file (another run joined them), else `second_changed`.
LinkOutcome last_look(const NamedFile& first, const NamedFile& second) {
  struct stat now {};
  counters().status_queries++;
  if (::fstatat(second.dir, second.name, &now, AT_SYMLINK_NOFOLLOW) != 0) {
    return LinkOutcome::second_changed;
  }
  if (still_as_compared(now, second.identity)) {
    return LinkOutcome::linked;
  }
  return inode_key(identity_of(now)) == inode_key(first.identity)
             ? LinkOutcome::one_file
             : LinkOutcome::second_changed;
}

// Whether the first name still names the first file as compared.
bool first_name_unchanged(const NamedFile& first) {
  struct stat now {};
  counters().status_queries++;
  return ::fstatat(first.dir, first.name, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
         still_as_compared(now, first.identity);
}

// After the exchange of `temp` and the second name found another file than
// the second as compared in the temporary name: the second name is given
// back what it held, unless it no longer names `ours` (the file the
// exchange put there): a file renamed over it since is newer than what the
// temporary name holds, and keeps the name. What the temporary name holds
// then stays there, unless it has a name of its own elsewhere.
void give_back(TempName& temp, const NamedFile& second, const InodeKey& ours) {
  struct stat now {};
  counters().status_queries++;
  if (::fstatat(second.dir, second.name, &now, AT_SYMLINK_NOFOLLOW) != 0 ||
      inode_key(now) != ours) {
    temp.leave_unless_named_elsewhere();
    return;
  }
  // Exchanged back, the temporary name holds ours again, unless a file was
  // renamed over the second name meanwhile (another run's survivor, when
  // runs at once exchange the same name).
  struct stat back {};
  counters().status_queries++;
  if (temp.exchange(second.name) != 0 ||
      ::fstatat(second.dir, temp.c_str(), &back, AT_SYMLINK_NOFOLLOW) != 0 ||
      inode_key(back) != ours) {
    // It holds what the second name held: never removed while that may be
    // the only name of another process's file.
    temp.leave_unless_named_elsewhere();
  }
}

// Puts `temp`, which names the first file as it was compared (or a copy of
// it, the file `ours`), in place of the second name.
LinkOutcome finish(TempName& temp, const NamedFile& first,
                   const HeldFile& first_held, const NamedFile& second,
                   const HeldFile& second_held, LinkOutcome success,
                   const InodeKey& ours) {
  // A writer that began to open either file since it was leased keeps it
  // as it is.
  if (!unbroken(first_held)) {
    return LinkOutcome::first_changed;
  }
  if (!unbroken(second_held)) {
    return LinkOutcome::second_changed;
  }
  // The last look: the second name must still name the second file as
  // compared. A name that now names another file (one renamed over it, or
  // a new one made after it was renamed away) is left alone, for once the
  // names are exchanged, that other file's owner may rename our name away
  // before it can be given back, taking the first file's contents with it.
  if (const LinkOutcome seen = last_look(first, second);
      seen != LinkOutcome::linked) {
    return seen;
  }
  int error = temp.exchange(second.name);
  if (error == EINVAL) {
    // No exchange here: a plain rename, right after the last look.
    error = temp.rename_over(second.name);
    if (error == EEXIST) {
      return LinkOutcome::one_file;
    }
    return error == 0 ? success : rename_failure(error);
  }
  if (error == ENOENT) {
    return LinkOutcome::second_changed;
  }
  if (error != 0) {
    return rename_failure(error);
  }
  // The temporary name holds what the second name held until now: removed
  // with it, if it is the second file as compared. A new file renamed over
  // the second name since the last check, or a writer that began to open
  // either file, gets the name back.
  struct stat displaced {};
  counters().status_queries++;
  const bool looked =
      ::fstatat(second.dir, temp.c_str(), &displaced, AT_SYMLINK_NOFOLLOW) == 0;
  const bool first_kept = unbroken(first_held);
  const bool second_kept = unbroken(second_held);
  if (looked && still_as_compared(displaced, second.identity) && first_kept &&
      second_kept) {
    return success;
  }
  if (looked &&
      static_cast<std::uint64_t>(displaced.st_ino) == first.identity.ino &&
      static_cast<std::uint64_t>(displaced.st_dev) == first.identity.dev) {
    // Both names already named the first file (another run joined them):
    // the exchange did nothing, and the temporary name is one name too many.
    return LinkOutcome::one_file;
  }
  give_back(temp, second, ours);
  return first_kept ? LinkOutcome::second_changed : LinkOutcome::first_changed;
}

LinkOutcome copy_into_place(const NamedFile& first, const HeldFile& first_held,
                            const NamedFile& second,
                            const HeldFile& second_held, Identity& now_second) {
  const int source = first_held.fd.get();
  struct stat status {};
  counters().status_queries++;
  if (::fstat(source, &status) != 0 ||
      !still_as_compared(status, first.identity)) {
    return LinkOutcome::first_changed;
  }
  const int dir = second.dir;
  for (int attempt = 0; attempt < k_name_attempts; ++attempt) {
    std::string name = temp_name();
    // Until the copy is closed no thread parts its table: one that did
    // would hold the copy open for writing, and its lease would be
    // refused when a later pair holds it.
    std::optional<sys::OpenForWriting> writing(std::in_place);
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
    // also the second's), so the name does not change hands. The mode and
    // then the extended attributes are set after the contents, explicitly:
    // a change of owner or a write clears the set-id bits and file
    // capabilities, and the file-creation mask must not narrow the mode.
    struct stat copy {};
    if (give_owner(target.get(), first.identity) != 0 ||
        !copy_contents(source, target.get(), first.identity.size) ||
        ::fchmod(target.get(), status.st_mode & 07777) != 0 ||
        sys::copy_extended_attributes(source, target.get()) != 0 ||
        ::fsync(target.get()) != 0 || ::fstat(target.get(), &copy) != 0 ||
        target.close() != 0) {
      return LinkOutcome::failed;
    }
    writing.reset();
    // A writer that got in during the copy: the copy may be of neither
    // version.
    struct stat after {};
    counters().status_queries++;
    if (::fstat(source, &after) != 0 ||
        !still_as_compared(after, first.identity)) {
      return LinkOutcome::first_changed;
    }
    const LinkOutcome outcome =
        finish(temp, first, first_held, second, second_held,
               LinkOutcome::copied, inode_key(copy));
    if (outcome == LinkOutcome::copied) {
      now_second = identity_of(copy);
      count_replaced_name(inode_key(second.identity), second_held.links,
                          second_held.allocated, second_held.fd.get());
      count_copy(allocated_bytes(copy));
    }
    return outcome;
  }
  return LinkOutcome::failed;
}

}  // namespace

namespace {

// What a replacement counts of the file `held` holds, from its `status`.
void keep_status(const struct stat& status, HeldFile& held) {
  held.links = static_cast<std::uint64_t>(status.st_nlink);
  held.allocated = allocated_bytes(status);
}

}  // namespace

bool open_held(const NamedFile& file, HeldFile& out) {
  struct stat status {};
  if (open_regular(file.dir, file.name, out.fd, status) != 0 ||
      !still_as_compared(status, file.identity)) {
    out.fd = sys::Fd();
    return false;
  }
  keep_status(status, out);
  return true;
}

bool take_held_status(HeldFile& held) {
  struct stat status {};
  counters().status_queries++;
  if (::fstat(held.fd.get(), &status) != 0) {
    return false;
  }
  keep_status(status, held);
  return true;
}

bool take_lease(HeldFile& held) {
  const int error = sys::take_read_lease(held.fd.get());
  if (error == 0) {
    held.leased = true;
    return true;
  }
  // Not the owner (and no CAP_LEASE), or no leases on this file system:
  // held as before, without notice of writers.
  return error == EACCES || error == EINVAL;
}

LinkOutcome replace_with_link(const NamedFile& first,
                              const HeldFile& first_held,
                              const NamedFile& second,
                              const HeldFile& second_held,
                              Identity& now_second) {
  // Renaming a name over another name of the same file would leave both.
  if (first.identity.ino == second.identity.ino) {
    return LinkOutcome::one_file;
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
      // The first name no longer names a file (another run exchanged it
      // away, and removed what it held) or the second's directory is gone:
      // a copy would stand in for a file that is not there.
      if (error == ENOENT) {
        return first_name_unchanged(first) ? LinkOutcome::second_changed
                                           : LinkOutcome::first_changed;
      }
      // The second file already holds these bytes: a copy would gain
      // nothing.
      if (error == EMLINK) {
        return LinkOutcome::too_many_links;
      }
      return copy_into_place(first, first_held, second, second_held,
                             now_second);
    }
    TempName temp(dir, second.dir_path, std::move(name));
    // The link went by name: make sure it reached the file we compared,
    // unchanged, and not one swapped in under that name or written since
    // (or, on an overlay, a copy of it made on the upper layer).
    struct stat status {};
    counters().status_queries++;
    if (::fstatat(dir, temp.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !still_as_compared(status, first.identity)) {
      return LinkOutcome::first_changed;
    }
    const LinkOutcome outcome = finish(
        temp, first, first_held, second, second_held, LinkOutcome::linked,
        InodeKey{first.identity.dev, first.identity.ino});
    if (outcome == LinkOutcome::linked) {
      now_second = first.identity;
      count_replaced_name(inode_key(second.identity), second_held.links,
                          second_held.allocated, second_held.fd.get());
    }
    return outcome;
  }
  return LinkOutcome::failed;
}

}  // namespace fyldra::search
