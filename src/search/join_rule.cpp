// Which two files may be joined: the one rule that both engines, and the
// copy made where no link can be, ask.
#include "search/join_rule.hpp"

#include <unistd.h>

#include <cerrno>

#include "search/temp_name.hpp"
#include "search/tuning.hpp"
#include "sys/extended_attributes.hpp"

namespace fyldra::search {

namespace {

// A status change stamped before the clock was set back.
bool stamped_ahead(std::int64_t changed, std::int64_t seen) {
  return changed > seen && changed - seen > k_clock_slack_ns;
}

}  // namespace

bool name_may_join(std::string_view entry) {
  return !is_temp_name(entry);
}

bool changed_after(std::int64_t changed, std::int64_t began,
                   std::int64_t seen) {
  return changed > began && !stamped_ahead(changed, seen);
}

std::int64_t settled_from(std::int64_t changed, std::int64_t seen,
                          std::int64_t settle) {
  if (stamped_ahead(changed, seen)) {
    return INT64_MIN;
  }
  return changed > INT64_MAX - settle ? INT64_MAX : changed + settle;
}

JoinKey join_key(const Identity& file) {
  return JoinKey{file.size, file.uid, file.gid, file.mode};
}

bool same_join_key(const Identity& a, const Identity& b) {
  return join_key(a) == join_key(b);
}

bool read_join_attributes(int fd, std::string& attributes) {
  return sys::read_extended_attributes(fd, attributes) == 0;
}

bool reads_as_long_as_said(int fd, std::uint64_t size, std::uint64_t read) {
  char byte = 0;
  return read == size && ::pread(fd, &byte, 1, static_cast<off_t>(size)) == 0;
}

bool still_as_compared(const struct stat& now, const Identity& compared) {
  return identity_of(now) == compared;
}

int give_owner(int copy, const Identity& first) {
  if (::geteuid() != 0) {
    return 0;
  }
  return ::fchown(copy, first.uid, first.gid) == 0 ? 0 : errno;
}

}  // namespace fyldra::search
