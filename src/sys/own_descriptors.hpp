// Threads whose tables of descriptors are their own: work that opens and
// closes many files runs there, its opens and closes never waiting for
// the other threads' on the process's table.
#pragma once

#include <functional>

namespace fyldra::sys {

// Runs `work` on a thread whose table of descriptors is its own, and
// returns once it has run: the thread holds the standard streams and what
// it opens itself, so that its opens and closes never wait for the other
// threads' on the process's table. Tasks that `work` runs run on that
// thread alone. `work` must use no descriptor opened elsewhere, and close
// what it opens. Where no such thread can be had, `work` runs on the
// calling thread. An exception from `work` is thrown here.
void run_with_own_descriptors(const std::function<void()>& work);

// Whether the calling thread's table of descriptors is its own: one that
// runs work for `run_with_own_descriptors`.
bool has_own_descriptors();

// Held from before a file is opened for writing until after it is closed:
// no thread parts its table from the process's meanwhile. A table parted
// starts as a copy of the process's, which would hold the file open for
// writing until the copy's descriptors are closed, and a read lease on
// the file would be refused until then. A thread that parts its table
// waits for every one held, and new ones wait for it.
class OpenForWriting {
 public:
  OpenForWriting();
  ~OpenForWriting();
  OpenForWriting(const OpenForWriting&) = delete;
  OpenForWriting& operator=(const OpenForWriting&) = delete;
};

// Parts the calling thread's table of descriptors from the process's, as
// no `OpenForWriting` is held, and closes there every descriptor but the
// standard streams: those are the process's, to be closed by it, and
// their numbers must name nothing here. False where the system refuses.
bool part_descriptor_table();

// For tests only: called once, as the next table is parted: `waits` as it
// waits for files open for writing (if any are), with the lock of those
// held, and `copied` between its copy and the closing of what it copied.
struct TablePartingHooks {
  std::function<void()> waits;
  std::function<void()> copied;
};
void on_table_parting(TablePartingHooks hooks);

}  // namespace fyldra::sys
