// Which two files may be joined: the one rule that both engines, and the
// copy made where no link can be, ask.
#pragma once

#include <sys/stat.h>

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "search/identity.hpp"

namespace fyldra::search {

// Whether `entry`, a name the walk meets, may name a file to be joined:
// never another run's temporary name (see `is_temp_name`), which may hold
// the only copy of a file another process renamed over a duplicate.
bool name_may_join(std::string_view entry);

// Whether a file whose status last changed at `changed` (see `changed_at`),
// as read at `seen`, changed after the run `began` (both moments by
// `sys::real_time_now`): then it is another process's work in progress, a
// scratch file about to be renamed over another name or a file being
// written, and it joins nothing. A change time more than k_clock_slack_ns
// ahead of the moment it was read was stamped before the clock was set
// back (a board without a real-time clock, a snapshot restored, a step
// back of the system's time), not during the run: the file counts as
// unchanged.
bool changed_after(std::int64_t changed, std::int64_t began, std::int64_t seen);

// The moment from which the names of a pair may be replaced, the later
// status change of its two files being `changed`, as read at `seen` when
// they were opened: `settle` nanoseconds (k_settle_ns) after it, so that a
// program that saves a file by writing a scratch name and renaming it over
// the file has renamed it, and the last look before the replacement sees
// so. At once for a change stamped before the clock was set back.
std::int64_t settled_from(std::int64_t changed, std::int64_t seen,
                          std::int64_t settle);

// What two files must share by their status to be joined: their size,
// for only files of one size can read alike, and their owner, group and
// permission bits (set-id and sticky included), which a link hands to
// every name of the pair; otherwise a run by root over /home would let one
// user write another user's files.
struct JoinKey {
  std::uint64_t size = 0;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::uint32_t mode = 0;
  auto operator<=>(const JoinKey&) const = default;
};

JoinKey join_key(const Identity& file);

// Whether `a` and `b` may be joined by their status.
bool same_join_key(const Identity& a, const Identity& b);

// The extended attributes of the open `fd` that a file joined with it
// must share, in a form compared byte for byte: every one this process
// can read (access ACLs, file capabilities, security labels, trusted and
// user attributes), for a link would give one file's to both names. False
// when they cannot be read: such a file joins nothing.
bool read_join_attributes(int fd, std::string& attributes);

// Whether the open `fd`, whose status said `size` bytes and of which the
// first `read` bytes were read from its start, all there, holds exactly
// `size` bytes: no fewer and none past them. A pseudo file (procfs,
// sysfs) reads more or fewer than its status says, and joins nothing.
bool reads_as_long_as_said(int fd, std::uint64_t size, std::uint64_t read);

// Whether the file whose status is `now` is still the file compared as
// `compared`: the same device, inode, size, modification time, owner,
// group and mode. Asked before a file is read, held or replaced, and of
// what an exchange displaced: a file written since it was compared, or
// another one put in its place, is never joined.
bool still_as_compared(const struct stat& now, const Identity& compared);

// Gives the fresh copy open as `copy` the owner and group of `first`
// where this process may (as root), so that a copy made in place of a
// name does not hand it to another owner. Returns 0 or the errno of the
// failure.
int give_owner(int copy, const Identity& first);

}  // namespace fyldra::search
