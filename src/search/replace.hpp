// Replacing a duplicate's name by a link to the survivor, or a copy.
#pragma once

#include <cstdint>

#include "search/file_access.hpp"
#include "search/temp_name.hpp"
#include "sys/fd.hpp"

namespace fyldra::search {

enum class LinkOutcome {
  linked,          // the second name now names the first file
  copied,          // no link could be made; the second name is a fresh copy
  dir_refused,     // the second file's directory refused a new name
  failed,          // neither link nor copy could be made
  too_many_links,  // the first file has all the names its file system allows
  first_changed,   // the first file changed or is open for writing: no change
  second_changed,  // the same of the second file
  one_file,        // the two names turned out to name one file: no change
};

// Whether a pair with this outcome writes no line: nothing was done.
inline bool nothing_done(LinkOutcome outcome) {
  return outcome == LinkOutcome::first_changed ||
         outcome == LinkOutcome::second_changed ||
         outcome == LinkOutcome::one_file;
}

// A compared file held open for reading while a replacement is made with
// it, with a read lease where this process may take one, so that another
// process opening it for writing is noticed.
struct HeldFile {
  sys::Fd fd;
  bool leased = false;
  std::uint64_t links = 0;      // its link count when it was held
  std::uint64_t allocated = 0;  // the bytes its blocks took then
};

// Takes the link count and the blocks of the file `held` holds from its
// status, as `open_held` does; false when its status cannot be read.
bool take_held_status(HeldFile& held);

// Opens the compared `file` by name into `out`; false unless the name still
// names that file, unchanged.
bool open_held(const NamedFile& file, HeldFile& out);

// Takes a read lease on the file `held`; false when some process has it
// open for writing. Where no lease can be had (not the owner, or a file
// system without leases) the file stays held without one.
bool take_lease(HeldFile& held);

// Replaces the name of `second` by a new name of `first`, or by a copy of
// it where no link can be made (never when the first file has all the
// links its file system allows). Both files are held, as compared, by
// `first_held` and `second_held`. The new name is made under a temporary
// name in the second file's directory and exchanged with the second name in
// one step, so the second name never goes missing; what the exchange
// displaced is checked to be the compared second file, else it gets its
// name back. The temporary name is removed on every path. If either name no
// longer names the file that was compared, unchanged, or another process
// began to open either file for writing, nothing is done. On success
// `now_second` is the identity of the file the second name now names.
LinkOutcome replace_with_link(const NamedFile& first,
                              const HeldFile& first_held,
                              const NamedFile& second,
                              const HeldFile& second_held,
                              Identity& now_second);

}  // namespace fyldra::search
