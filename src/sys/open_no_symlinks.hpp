// Opening files and directories by absolute path without following
// symbolic links.
#pragma once

#include <string_view>

#include "sys/fd.hpp"

namespace fyldra::sys {

// Opens the directory at the absolute path `path` into `out`, refusing to
// follow a symbolic link in any component. `flags` is O_PATH (enough to act
// on entries with *at calls) or O_RDONLY (to list it). Uses openat2 with
// RESOLVE_NO_SYMLINKS, and walks component by component with O_NOFOLLOW
// where openat2 is missing or the path is too long for it. Returns 0 or the
// errno of the failure.
int open_dir_no_symlinks(std::string_view path, int flags, Fd& out);

// Opens whatever the absolute `path` names with `flags` (O_CLOEXEC and
// O_NOFOLLOW are added) into `out`, refusing to follow a symbolic link in
// any component, as `open_dir_no_symlinks` does. Returns 0 or the errno of
// the failure.
int open_no_symlinks(std::string_view path, int flags, Fd& out);

// Splits `path` at its last slash into the directory part and the last
// component: "/a/b" gives "/a" and "b"; "/b" gives "/" and "b".
void split_parent(std::string_view path, std::string_view& dir,
                  std::string_view& name);

}  // namespace fyldra::sys
