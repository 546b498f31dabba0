#include "search/size_map.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "search/counters.hpp"
#include "search/progress.hpp"
#include "sys/dir.hpp"
#include "sys/fd.hpp"
#include "sys/limits.hpp"
#include "sys/open_beneath.hpp"
#include "sys/signals.hpp"

namespace fyldra::search {

NodeId PathStore::add(NodeId parent, std::string_view name) {
  m_nodes.push_back(
      Node{m_names.size(), static_cast<std::uint32_t>(name.size()), parent});
  m_names.append(name);
  return static_cast<NodeId>(m_nodes.size() - 1);
}

std::string PathStore::path(NodeId node) const {
  std::vector<NodeId> chain;
  std::size_t length = 0;
  for (NodeId at = node; at != k_no_parent; at = m_nodes[at].parent) {
    chain.push_back(at);
    length += m_nodes[at].name_size + 1;
  }
  std::string result;
  result.reserve(length);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const Node& part = m_nodes[*it];
    // The root "/" already ends in the slash that joins its entries.
    if (!result.empty() && result.back() != '/') {
      result.push_back('/');
    }
    result.append(m_names, part.name_begin, part.name_size);
  }
  return result;
}

namespace {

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
};

// How many directory descriptors the walk keeps open at once; deeper trees
// reopen a level when they climb back to it.
std::size_t descriptor_budget() {
  const std::optional<std::size_t> limit = sys::soft_descriptor_limit();
  if (!limit) {
    return 256;
  }
  const std::size_t soft = *limit;
  return std::clamp<std::size_t>(soft > 32 ? soft - 32 : soft / 2, 2, 1024);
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
// symbolic link, and reads all its entries.
bool open_frame(int parent, const char* name, Frame& frame) {
  sys::Fd fd(
      ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  return fd && fill_frame(std::move(fd), frame);
}

// Gives `frame` its descriptor back after the budget took it. The path is
// reopened without following links and must still be the same directory.
bool reopen(Frame& frame, const PathStore& paths) {
  if (frame.lost) {
    return false;
  }
  sys::Fd fd;
  struct stat status {};
  if (sys::open_dir_no_symlinks(paths.path(frame.node), O_PATH, fd) != 0 ||
      ::fstat(fd.get(), &status) != 0 ||
      !same_object(status, frame.dev, frame.ino)) {
    frame.lost = true;
    return false;
  }
  frame.fd = std::move(fd);
  return true;
}

void close_shallowest(std::vector<Frame>& stack) {
  for (Frame& frame : stack) {
    if (frame.fd) {
      frame.fd = sys::Fd();
      return;
    }
  }
}

void walk(Frame root, SizeMap& map, const RunSettings& settings) {
  const std::size_t budget = descriptor_budget();
  std::vector<Frame> stack;
  stack.push_back(std::move(root));
  std::size_t open_count = 1;
  while (!stack.empty()) {
    if (sys::stop_signal() != 0) {
      return;
    }
    Frame& top = stack.back();
    if (top.next == top.entries.size()) {
      open_count -= top.fd ? 1 : 0;
      stack.pop_back();
      continue;
    }
    const sys::DirEntry& entry = top.entries[top.next++];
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
      if (!reopen(top, map.paths)) {
        top.next = top.entries.size();
        continue;
      }
      ++open_count;
    }
    if (type != DT_DIR) {
      struct stat status {};
      counters().status_queries++;
      if (::fstatat(top.fd.get(), entry.name.c_str(), &status,
                    AT_SYMLINK_NOFOLLOW) != 0) {
        continue;
      }
      if (S_ISREG(status.st_mode)) {
        const auto size = static_cast<std::uint64_t>(status.st_size);
        if (size >= settings.min_size) {
          map.files.push_back(
              FileRecord{size, map.paths.add(top.node, entry.name)});
        }
        continue;
      }
      if (!S_ISDIR(status.st_mode)) {
        continue;
      }
    }
    Frame child;
    if (!open_frame(top.fd.get(), entry.name.c_str(), child)) {
      continue;
    }
    child.node = map.paths.add(top.node, entry.name);
    // A directory whose entries are all handled no longer needs its
    // descriptor; dropping it keeps a long chain within the budget.
    if (top.next == top.entries.size()) {
      top.fd = sys::Fd();
      --open_count;
    }
    ++open_count;
    stack.push_back(std::move(child));
    if (open_count > budget) {
      close_shallowest(stack);
      --open_count;
    }
  }
}

}  // namespace

void register_path(const std::string& path, SizeMap& map,
                   const RunSettings& settings) {
  struct stat status {};
  counters().status_queries++;
  if (::lstat(path.c_str(), &status) != 0) {
    return;
  }
  if (S_ISREG(status.st_mode)) {
    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (size >= settings.min_size) {
      map.files.push_back(
          FileRecord{size, map.paths.add(PathStore::k_no_parent, path)});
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
  walk(std::move(root), map, settings);
}

std::vector<SizeGroup> take_groups(SizeMap& map) {
  std::vector<FileRecord>& files = map.files;
  std::stable_sort(
      files.begin(), files.end(),
      [](const FileRecord& a, const FileRecord& b) { return a.size < b.size; });
  std::vector<SizeGroup> groups;
  for (std::size_t begin = 0; begin < files.size();) {
    std::size_t end = begin + 1;
    while (end < files.size() && files[end].size == files[begin].size) {
      ++end;
    }
    if (end - begin >= 2) {
      SizeGroup group;
      group.size = files[begin].size;
      group.members.reserve(end - begin);
      for (std::size_t i = begin; i < end; ++i) {
        group.members.push_back(files[i].node);
      }
      groups.push_back(std::move(group));
    }
    begin = end;
  }
  files.clear();
  files.shrink_to_fit();
  // Node ids grow in discovery order.
  std::sort(groups.begin(), groups.end(),
            [](const SizeGroup& a, const SizeGroup& b) {
              return a.members.front() < b.members.front();
            });
  return groups;
}

}  // namespace fyldra::search
