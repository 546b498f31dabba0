// Reaching files by name, and knowing them again: identities and opens.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "search/identity.hpp"
#include "sys/fd.hpp"

namespace fyldra::search {

// A file reached without following a symbolic link anywhere below `/`:
// its directory (O_PATH), its last component and, once opened, the file.
struct FileAt {
  sys::Fd dir;
  std::string name;
  sys::Fd file;
  Identity identity;
  std::int64_t changed = 0;  // see `changed_at`
};

// Opens the directory of the absolute `path` into `out.dir` and sets
// `out.name`. Returns false when that directory cannot be reached.
bool open_parent(std::string_view path, FileAt& out);

// The status of `path` without following a link anywhere in it.
std::optional<struct stat> status_no_follow(std::string_view path);

// Opens the regular file `name` in the directory `dir` for reading, never
// through a symbolic link and never blocking (a FIFO swapped in for a
// collected file must not hang the run), and takes its status into
// `status`. Returns 0, or the errno of the failure; EINVAL when the name
// does not name a regular file.
int open_regular(int dir, const char* name, sys::Fd& file, struct stat& status);

// Opens the regular file at the absolute `path` for reading as
// `open_regular` does, never through a symbolic link in any component.
int open_regular_path(std::string_view path, sys::Fd& file,
                      struct stat& status);

// The status of the regular file `name` in the directory `dir` (or of the
// absolute path `name` with `dir` AT_FDCWD), not following a link at its
// end: 0, or the errno of the failure; EINVAL when it is not a regular
// file. Cheaper than an open; whoever reads the file later opens it and
// checks that it is still the file of this status.
int regular_status(int dir, const char* name, struct stat& status);

// Opens `path` for reading through `open_parent`, never blocking and never
// through a link, and takes its identity; false unless it is a regular file.
bool open_for_reading(std::string_view path, FileAt& out);

// Whether `file` is unchanged since it was opened, both through its
// descriptor and through its name.
bool still_same(const FileAt& file);

// A file by name in an open directory, with the identity it had when its
// contents were read. `dir_path` names the directory in messages;
// `dir_locked` says that it is append-only or immutable.
struct NamedFile {
  int dir = -1;
  const char* name = "";
  Identity identity;
  std::string_view dir_path;
  bool dir_locked = false;
};

}  // namespace fyldra::search
