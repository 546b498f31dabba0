// The walk: a set's targets collected into its files, a directory a task,
// in the order of a walk on one thread.
#include "search/walk/walk.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

#include "present/quote.hpp"
#include "search/counters.hpp"
#include "search/file_access.hpp"
#include "search/join_rule.hpp"
#include "search/progress.hpp"
#include "search/tasks.hpp"
#include "search/tuning.hpp"
#include "search/walk/chunked.hpp"
#include "search/walk/kept_entries.hpp"
#include "sys/dir.hpp"
#include "sys/fd.hpp"
#include "sys/limits.hpp"
#include "sys/open_no_symlinks.hpp"
#include "sys/out_stream.hpp"
#include "sys/real_time.hpp"
#include "sys/signals.hpp"
#include "sys/task_runner.hpp"

namespace fyldra::search::walk {

namespace {

// An item of a listing is a found file's index, or this bit and a
// directory's index.
constexpr std::uint32_t k_dir_item = 0x80000000U;

// Where a directory's kept entries stand among the items, in listing order.
struct ItemRange {
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
};

// A directory the walk found: where its kept entries stand and, once it is
// listed, its node and identity.
struct FoundDir {
  ItemRange items;
  NodeId node = PathStore::k_no_parent;
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
};

// A directory to list.
struct DirTask {
  NodeId node = 0;
  std::uint32_t dir = 0;  // its index among the walk's directories
  // Its parent, kept open for it to be opened relative to by `name`, its
  // entry there; none: it is opened by its whole path.
  std::shared_ptr<const sys::Fd> parent;
  std::string name;
  // A target: the directory its path named when its status was queried.
  std::optional<std::pair<dev_t, ino_t>> target;
};

class Walk {
 public:
  Walk(const RunSettings& settings, const ResourcePlan& plan)
      : m_settings(settings), m_plan(plan) {}

  // Adds a target: a file, or a directory whose subtree the walk lists.
  void register_path(const std::string& path);

  // Lists every directory, then returns the files in discovery order.
  CollectedFiles finish();

 private:
  void list(std::size_t index);
  std::optional<DirTask> list_one(DirTask task);
  sys::Fd open_dir(const DirTask& task);
  std::shared_ptr<const sys::Fd> share(sys::Fd fd);
  std::optional<DirTask> add_entries(
      const DirTask& task, const struct stat& status,
      const std::vector<sys::DirEntry>& entries, const std::vector<Kept>& kept,
      const std::shared_ptr<const sys::Fd>& shared);
  std::vector<std::uint32_t> discovery_places() const;
  void skip_temp_file(std::string path, std::uint64_t dev, std::uint64_t ino);

  const RunSettings& m_settings;
  const ResourcePlan& m_plan;
  std::mutex m_mutex;  // guards all that follows but the atomics
  PathStore m_paths;
  Chunked<FileRecord> m_found;           // files in the order found
  Chunked<std::uint32_t> m_items;        // the kept entries of every listing
  std::vector<FoundDir> m_dirs;          // by directory index
  std::deque<DirTask> m_tasks;           // by task index
  std::vector<std::uint32_t> m_targets;  // the targets' items, in order
  std::atomic<std::size_t> m_held{0};    // directories kept open to share
  std::vector<TempNameSeen> m_skipped;
};

void Walk::register_path(const std::string& path) {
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
    if (!name_may_join(name)) {
      skip_temp_file(path, static_cast<std::uint64_t>(status.st_dev),
                     static_cast<std::uint64_t>(status.st_ino));
      return;
    }
    live_counts().files_seen.fetch_add(1, std::memory_order_relaxed);
    if (size >= m_settings.min_size && !name.empty()) {
      // Every file has a directory node, the one its name is looked up in.
      const NodeId parent = m_paths.add(PathStore::k_no_parent, dir);
      m_found.push_back(FileRecord{size, m_paths.add(parent, name)});
      m_targets.push_back(static_cast<std::uint32_t>(m_found.size() - 1));
    }
    return;
  }
  if (S_ISDIR(status.st_mode)) {
    const auto dir = static_cast<std::uint32_t>(m_dirs.size());
    m_dirs.emplace_back();
    DirTask& task = m_tasks.emplace_back();
    task.node = m_paths.add(PathStore::k_no_parent, path);
    task.dir = dir;
    task.target = std::pair(status.st_dev, status.st_ino);
    m_targets.push_back(k_dir_item | dir);
  }
}

CollectedFiles Walk::finish() {
  run_tasks_counted(
      m_tasks.size(), m_plan.threads, [this](std::size_t t) { list(t); },
      TaskCount::growing);
  // Told to the paths after the walk: an insertion into their map under
  // the walk's lock, where every listing takes its turn, cost more than
  // the rest of a listing's turn.
  m_paths.reserve_dir_identities(m_dirs.size());
  for (const FoundDir& dir : m_dirs) {
    if (dir.node != PathStore::k_no_parent) {
      m_paths.set_dir_identity(dir.node, dir.dev, dir.ino);
    }
  }
  CollectedFiles collected;
  collected.temp_names = std::move(m_skipped);
  collected.discovered = discovery_places();
  collected.files = std::move(m_found);
  collected.paths = std::move(m_paths);
  return collected;
}

sys::Fd Walk::open_dir(const DirTask& task) {
  std::string path;
  if (!task.parent) {
    const std::lock_guard lock(m_mutex);
    path = m_paths.path(task.node);
  }
  // Others besides the walk hold descriptors: wait for one to be given
  // back rather than leave a subtree out.
  sys::Fd fd;
  (void)sys::retry_out_of_descriptors(k_open_tries, [&] {
    if (task.parent) {
      // One component, never through a link: as safe as the whole path
      // opened without links, and one lookup instead of many.
      fd = sys::Fd(::openat(task.parent->get(), task.name.c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      return fd ? 0 : errno;
    }
    return sys::open_dir_no_symlinks(path, O_RDONLY, fd);
  });
  return fd;
}

// The directory open as `fd`, kept open for its subdirectories to be
// opened relative to it while the budget allows; none once it is spent.
std::shared_ptr<const sys::Fd> Walk::share(sys::Fd fd) {
  if (m_held.fetch_add(1) >= m_plan.walk_dirs) {
    --m_held;
    return nullptr;
  }
  return std::shared_ptr<const sys::Fd>(new sys::Fd(std::move(fd)),
                                        [this](const sys::Fd* held) {
                                          delete held;
                                          --m_held;
                                        });
}

// Returns the last subdirectory, for the caller to list next; the others
// become tasks.
std::optional<DirTask> Walk::add_entries(
    const DirTask& task, const struct stat& status,
    const std::vector<sys::DirEntry>& entries, const std::vector<Kept>& kept,
    const std::shared_ptr<const sys::Fd>& shared) {
  std::unique_lock lock(m_mutex);
  const auto begin = static_cast<std::uint32_t>(m_items.size());
  std::size_t subdirs = 0;
  for (const Kept& one : kept) {
    const std::string& name = entries[one.entry].name;
    if (one.kind == EntryKind::file && !name_may_join(name)) {
      std::string dir = m_paths.path(task.node);
      if (dir.empty() || dir.back() != '/') {
        dir.push_back('/');
      }
      skip_temp_file(dir + name, static_cast<std::uint64_t>(status.st_dev),
                     entries[one.entry].ino);
      continue;
    }
    const NodeId node = m_paths.add(task.node, name);
    if (one.kind == EntryKind::file) {
      m_found.push_back(FileRecord{one.size, node});
      m_items.push_back(static_cast<std::uint32_t>(m_found.size() - 1));
      continue;
    }
    const auto dir = static_cast<std::uint32_t>(m_dirs.size());
    m_dirs.emplace_back();
    m_items.push_back(k_dir_item | dir);
    DirTask& child = m_tasks.emplace_back();
    child.node = node;
    child.dir = dir;
    if (shared) {
      child.parent = shared;
      child.name = entries[one.entry].name;
    }
    ++subdirs;
  }
  m_dirs[task.dir] =
      FoundDir{ItemRange{begin, static_cast<std::uint32_t>(m_items.size())},
               task.node, static_cast<std::uint64_t>(status.st_dev),
               static_cast<std::uint64_t>(status.st_ino)};
  if (subdirs == 0) {
    return std::nullopt;
  }
  std::optional<DirTask> next(std::move(m_tasks.back()));
  m_tasks.pop_back();
  lock.unlock();
  // Told after the lock is let go (telling may wake or start threads): a
  // task number names a place in m_tasks, not its own subdirectory, and
  // each thread tells of places it has filled, so every number handed out
  // names a filled place.
  (void)sys::add_tasks(subdirs - 1);
  return next;
}

void Walk::list(std::size_t index) {
  std::optional<DirTask> task;
  {
    const std::lock_guard lock(m_mutex);
    task = std::move(m_tasks[index]);
  }
  // A directory's last subdirectory is listed by the same task: a chain of
  // directories costs no hand-over between threads at each step.
  while (task && !sys::stop_requested()) {
    task = list_one(std::move(*task));
  }
}

std::optional<DirTask> Walk::list_one(DirTask task) {
  sys::Fd fd = open_dir(task);
  task.parent.reset();
  if (!fd) {
    return std::nullopt;
  }
  // Its identity, so that a directory reached through two paths is one;
  // a target's path must still name the directory it named.
  struct stat status {};
  counters().status_queries++;
  if (::fstat(fd.get(), &status) != 0 ||
      (task.target &&
       std::pair(status.st_dev, status.st_ino) != *task.target)) {
    return std::nullopt;
  }
  const Listing listing =
      list_kept_entries(fd.get(), m_settings.min_size, m_plan.threads);
  const std::vector<sys::DirEntry>& entries = listing.entries;
  const std::vector<Kept>& kept = listing.kept;
  const bool has_subdirs =
      std::any_of(kept.begin(), kept.end(),
                  [](const Kept& k) { return k.kind == EntryKind::dir; });
  const std::shared_ptr<const sys::Fd> shared =
      has_subdirs ? share(std::move(fd)) : nullptr;
  return add_entries(task, status, entries, kept, shared);
}

void Walk::skip_temp_file(std::string path, std::uint64_t dev,
                          std::uint64_t ino) {
  m_skipped.push_back(TempNameSeen{std::move(path), dev, ino});
}

// Each found file's place in discovery order, from each listing's items.
std::vector<std::uint32_t> Walk::discovery_places() const {
  std::vector<std::uint32_t> places(m_found.size());
  std::uint32_t next = 0;
  std::vector<ItemRange> stack;
  const auto take = [&](std::uint32_t item) {
    if ((item & k_dir_item) == 0) {
      places[item] = next++;
    } else {
      stack.push_back(m_dirs[item & ~k_dir_item].items);
    }
  };
  for (const std::uint32_t target : m_targets) {
    take(target);
    while (!stack.empty()) {
      ItemRange& top = stack.back();
      if (top.begin == top.end) {
        stack.pop_back();
        continue;
      }
      take(m_items[top.begin++]);
    }
  }
  return places;
}

}  // namespace

CollectedFiles walk_targets(const std::vector<std::string>& targets,
                            const RunSettings& settings,
                            const ResourcePlan& plan) {
  show_walk_progress();
  Walk walk(settings, plan);
  for (const std::string& target : targets) {
    walk.register_path(target);
  }
  return walk.finish();
}

void report_temp_names_left(std::vector<TempNameSeen> seen,
                            std::int64_t began) {
  std::sort(seen.begin(), seen.end(),
            [](const TempNameSeen& a, const TempNameSeen& b) {
              return std::tie(a.dev, a.ino, a.path) <
                     std::tie(b.dev, b.ino, b.path);
            });
  std::vector<std::string> paths;
  for (std::size_t k = 0; k < seen.size(); ++k) {
    if (k > 0 && seen[k].dev == seen[k - 1].dev &&
        seen[k].ino == seen[k - 1].ino) {
      continue;
    }
    const std::optional<struct stat> now = status_no_follow(seen[k].path);
    if (now && S_ISREG(now->st_mode) &&
        static_cast<std::uint64_t>(now->st_dev) == seen[k].dev &&
        static_cast<std::uint64_t>(now->st_ino) == seen[k].ino &&
        !changed_after(changed_at(*now), began - k_temp_in_use_ns,
                       sys::real_time_now())) {
      paths.push_back(std::move(seen[k].path));
    }
  }
  std::sort(paths.begin(), paths.end());
  for (const std::string& path : paths) {
    sys::write_stderr("Skipped temporary file: " + present::quoted_path(path) +
                      "\n");
  }
}

}  // namespace fyldra::search::walk
