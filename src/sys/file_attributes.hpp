// The file attributes that keep names from being changed.
#pragma once

namespace fyldra::sys {

// Whether the directory open as `fd` (an O_PATH descriptor will do)
// carries the append-only or the immutable attribute (chattr +a, +i):
// either means that no name in it can be replaced or removed. False when
// the file system does not say.
bool append_only_or_immutable(int fd);

}  // namespace fyldra::sys
