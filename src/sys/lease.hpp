// Read leases: being told that another process opens a file for writing.
#pragma once

namespace fyldra::sys {

// Takes a read lease on `fd`, a descriptor open for reading only. Returns
// 0; EAGAIN when some process has the file open for writing; EACCES when
// this process may not lease it (not its owner, without CAP_LEASE); EINVAL
// where the file system has no leases; or another errno. The signal a
// lease break sends is ignored from the first call on, so that a break
// never ends the process: `lease_held` tells of it instead.
int take_read_lease(int fd);

// Whether the read lease on `fd` is still held with no break pending: false
// once another process has begun to open the file for writing (its open
// waits until the lease is given up, which closing `fd` does).
bool lease_held(int fd);

}  // namespace fyldra::sys
