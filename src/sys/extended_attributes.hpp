// Reading and copying a file's extended attributes (ACLs, capabilities,
// security labels, user and trusted attributes).
#pragma once

#include <string>

namespace fyldra::sys {

// Every extended attribute of the file open as `fd` that this process can
// read, names sorted, as one string in which equal sets of names and values
// give equal strings (empty for none). A file system without extended
// attributes has none. Returns 0, or the errno of a failure to read them.
int read_extended_attributes(int fd, std::string& out);

// Gives the file open for writing as `to` exactly the extended attributes
// of `from`: each of them set, and any other it has (one inherited from
// its directory's default ACL, say) removed. Returns 0, or the errno of the
// first that could not be read, set or removed.
int copy_extended_attributes(int from, int to);

}  // namespace fyldra::sys
