// The walk: a set's targets collected into its size map, depth first.
#include "search/walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "search/counters.hpp"
#include "search/progress.hpp"
#include "sys/dir.hpp"
#include "sys/fd.hpp"
#include "sys/limits.hpp"
#include "sys/open_no_symlinks.hpp"
#include "sys/signals.hpp"

namespace fyldra::search {

namespace {

// What the walk needs of an entry's status, or that it could not be had.
struct EntryStatus {
  bool ok = false;
  mode_t mode = 0;
  std::uint64_t size = 0;
};

// From this many entries on, a listing's status queries are shared out
// among threads: a query costs far more than handing it out.
constexpr std::size_t k_parallel_statuses = 256;
constexpr std::size_t k_statuses_per_task = 64;

// Whether the walk will query the status of an entry of this type: the
// listing's type hint already tells directories, links and devices.
bool needs_status(unsigned char type) {
  return type != DT_DIR && type != DT_LNK && type != DT_FIFO &&
         type != DT_SOCK && type != DT_CHR && type != DT_BLK;
}

EntryStatus status_of(int dir, const std::string& name) {
  struct stat status {};
  counters().status_queries++;
  if (::fstatat(dir, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return EntryStatus{};
  }
  return EntryStatus{true, status.st_mode,
                     static_cast<std::uint64_t>(status.st_size)};
}

// One directory being walked: its listing, read whole when it was opened,
// and a descriptor that may be closed while deeper levels hold the budget.
struct Frame {
  NodeId node = 0;
  sys::Fd fd;
  dev_t dev = 0;
  ino_t ino = 0;
  std::vector<sys::DirEntry> entries;
  std::size_t next = 0;
  bool lost = false;
  // The entries' status, queried ahead on several threads for a large
  // listing; empty when each is queried as the walk reaches it.
  std::vector<EntryStatus> statuses;
};

// Queries the status of every entry of a large listing at once, on up to
// `threads` threads; the walk then takes them in listing order as if it
// had queried each itself.
void query_statuses(Frame& frame, std::size_t threads) {
  if (threads < 2 || frame.entries.size() < k_parallel_statuses) {
    return;
  }
  frame.statuses.resize(frame.entries.size());
  const std::size_t tasks =
      (frame.entries.size() + k_statuses_per_task - 1) / k_statuses_per_task;
  run_tasks_counted(tasks, threads, [&](std::size_t t) {
    const std::size_t end =
        std::min(frame.entries.size(), (t + 1) * k_statuses_per_task);
    for (std::size_t i = t * k_statuses_per_task; i < end; ++i) {
      if (needs_status(frame.entries[i].type)) {
        frame.statuses[i] = status_of(frame.fd.get(), frame.entries[i].name);
      }
    }
  });
}

bool same_object(const struct stat& status, dev_t dev, ino_t ino) {
  return status.st_dev == dev && status.st_ino == ino;
}

// Takes the listing of the directory open as `fd` into `frame`.
bool fill_frame(sys::Fd fd, Frame& frame) {
  frame.fd = std::move(fd);
  struct stat status {};
  if (::fstat(frame.fd.get(), &status) != 0) {
    return false;
  }
  counters().status_queries++;
  frame.dev = status.st_dev;
  frame.ino = status.st_ino;
  frame.entries = sys::read_dir_entries(frame.fd.get());
  return true;
}

// Opens the directory `name` in `parent` for listing, never through a
// symbolic link, and reads all its entries. Returns 0 or the errno of the
// failure.
int open_frame(int parent, const char* name, Frame& frame) {
  sys::Fd fd(
      ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    return errno;
  }
  return fill_frame(std::move(fd), frame) ? 0 : EIO;
}

// Gives `frame` its descriptor back after the budget took it. The path is
// reopened without following links and must still be the same directory.
// Returns 0 or the errno of the failure.
int reopen(Frame& frame, const PathStore& paths) {
  if (frame.lost) {
    return ENOENT;
  }
  sys::Fd fd;
  struct stat status {};
  const int error =
      sys::open_dir_no_symlinks(paths.path(frame.node), O_PATH, fd);
  if (sys::out_of_descriptors(error)) {
    return error;
  }
  if (error != 0 || ::fstat(fd.get(), &status) != 0 ||
      !same_object(status, frame.dev, frame.ino)) {
    frame.lost = true;
    return ENOENT;
  }
  frame.fd = std::move(fd);
  return 0;
}

// Closes the descriptor of the shallowest level above the current one that
// holds one; false when none does.
bool close_shallowest(std::vector<Frame>& stack) {
  for (std::size_t i = 0; i + 1 < stack.size(); ++i) {
    if (stack[i].fd) {
      stack[i].fd = sys::Fd();
      return true;
    }
  }
  return false;
}

void walk(Frame root, SizeMap& map, const RunSettings& settings,
          const ResourcePlan& plan) {
  query_statuses(root, plan.threads);
  std::vector<Frame> stack;
  stack.push_back(std::move(root));
  std::size_t open_count = 1;
  while (!stack.empty()) {
    if (sys::stop_requested()) {
      return;
    }
    Frame& top = stack.back();
    if (top.next == top.entries.size()) {
      open_count -= top.fd ? 1 : 0;
      stack.pop_back();
      continue;
    }
    const std::size_t index = top.next++;
    const sys::DirEntry& entry = top.entries[index];
    if ((++map.entries_seen & 0xFF) == 0) {
      show_walk_progress(map.entries_seen);
    }
    const unsigned char type = entry.type;
    // The listing's type hint rules these out without a status query.
    if (type == DT_LNK || type == DT_FIFO || type == DT_SOCK ||
        type == DT_CHR || type == DT_BLK) {
      continue;
    }
    if (!top.fd) {
      int error = reopen(top, map.paths);
      // Out of descriptors (others are open besides ours): give back one
      // that can be reopened later, and try again.
      while (sys::out_of_descriptors(error) && close_shallowest(stack)) {
        --open_count;
        error = reopen(top, map.paths);
      }
      if (error != 0) {
        top.next = top.entries.size();
        continue;
      }
      ++open_count;
    }
    if (type != DT_DIR) {
      const EntryStatus status = top.statuses.empty()
                                     ? status_of(top.fd.get(), entry.name)
                                     : top.statuses[index];
      if (!status.ok) {
        continue;
      }
      if (S_ISREG(status.mode)) {
        const std::uint64_t size = status.size;
        if (size >= settings.min_size) {
          map.files.push_back(
              FileRecord{size, map.paths.add(top.node, entry.name)});
        }
        continue;
      }
      if (!S_ISDIR(status.mode)) {
        continue;
      }
    }
    Frame child;
    int error = open_frame(top.fd.get(), entry.name.c_str(), child);
    while (sys::out_of_descriptors(error) && close_shallowest(stack)) {
      --open_count;
      error = open_frame(top.fd.get(), entry.name.c_str(), child);
    }
    if (error != 0) {
      continue;
    }
    child.node = map.paths.add(top.node, entry.name);
    query_statuses(child, plan.threads);
    // A directory whose entries are all handled no longer needs its
    // descriptor; dropping it keeps a long chain within the budget.
    if (top.next == top.entries.size()) {
      top.fd = sys::Fd();
      --open_count;
    }
    ++open_count;
    stack.push_back(std::move(child));
    if (open_count > plan.walk_dirs && close_shallowest(stack)) {
      --open_count;
    }
  }
}

}  // namespace

void register_path(const std::string& path, SizeMap& map,
                   const RunSettings& settings, const ResourcePlan& plan) {
  struct stat status {};
  counters().status_queries++;
  if (::lstat(path.c_str(), &status) != 0) {
    return;
  }
  if (S_ISREG(status.st_mode)) {
    const auto size = static_cast<std::uint64_t>(status.st_size);
    std::string_view dir;
    std::string_view name;
    sys::split_parent(path, dir, name);
    if (size >= settings.min_size && !name.empty()) {
      // Every file has a directory node, the one its name is looked up in.
      const NodeId parent = map.paths.add(PathStore::k_no_parent, dir);
      map.files.push_back(FileRecord{size, map.paths.add(parent, name)});
    }
    return;
  }
  if (!S_ISDIR(status.st_mode)) {
    return;
  }
  Frame root;
  sys::Fd fd;
  if (sys::open_dir_no_symlinks(path, O_RDONLY, fd) != 0 ||
      !fill_frame(std::move(fd), root) ||
      !same_object(status, root.dev, root.ino)) {
    return;
  }
  root.node = map.paths.add(PathStore::k_no_parent, path);
  walk(std::move(root), map, settings, plan);
}

}  // namespace fyldra::search
