// Replacing a duplicate's name by a link to the survivor, or a copy.
#pragma once

#include "search/file_access.hpp"

namespace fyldra::search {

enum class LinkOutcome {
  linked,       // the second name now names the first file
  copied,       // no link could be made; the second name is a fresh copy
  dir_refused,  // the second file's directory refused a new name
  failed,       // neither link nor copy could be made
  skipped,      // a file changed since it was compared; nothing was done
};

// Replaces the name of `second` by a new name of `first`, or by a copy of
// it where no link can be made. The new name is made under a temporary name
// in the second file's directory and renamed over the second name in one
// step, so the second name never goes missing, and the temporary name is
// removed on every failure. If either name no longer names the file that
// was compared, unchanged, nothing is done. On success `now_second` is the
// identity of the file the second name now names.
LinkOutcome replace_with_link(const NamedFile& first, const NamedFile& second,
                              Identity& now_second);

// The prefix of every temporary name this program makes.
inline constexpr char k_temp_prefix[] = ".fyldra-tmp.";

}  // namespace fyldra::search
