// The entries of a listing worth keeping, found by their status queries.
#include "search/walk/kept_entries.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "search/counters.hpp"
#include "search/tasks.hpp"
#include "search/tuning.hpp"

namespace fyldra::search::walk {

namespace {

// Whether the listing's type hint leaves the entry worth a status query:
// it tells directories, links and devices.
bool needs_status(unsigned char type) {
  return type != DT_DIR && type != DT_LNK && type != DT_FIFO &&
         type != DT_SOCK && type != DT_CHR && type != DT_BLK;
}

}  // namespace

std::vector<Kept> kept_entries(int dir,
                               const std::vector<sys::DirEntry>& entries,
                               std::uint64_t min_size, std::size_t threads) {
  // The status queries in inode order, which follows where the file
  // system keeps the inodes: fewer seeks when they are not cached yet.
  std::vector<std::size_t> asked;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (needs_status(entries[i].type)) {
      asked.push_back(i);
    }
  }
  std::sort(asked.begin(), asked.end(), [&](std::size_t a, std::size_t b) {
    return entries[a].ino < entries[b].ino;
  });
  // By entry: the kind its status tells and a file's size. A large
  // listing's queries are shared out in tasks.
  std::vector<std::pair<EntryKind, std::uint64_t>> found(
      entries.size(), std::pair(EntryKind::other, std::uint64_t{0}));
  const auto query = [&](std::size_t task) {
    const std::size_t end =
        std::min(asked.size(), (task + 1) * k_statuses_a_task);
    for (std::size_t k = task * k_statuses_a_task; k < end; ++k) {
      const std::size_t i = asked[k];
      struct stat status {};
      counters().status_queries++;
      if (::fstatat(dir, entries[i].name.c_str(), &status,
                    AT_SYMLINK_NOFOLLOW) != 0) {
        continue;
      }
      if (S_ISREG(status.st_mode)) {
        found[i] = {EntryKind::file,
                    static_cast<std::uint64_t>(status.st_size)};
      } else if (S_ISDIR(status.st_mode)) {
        found[i] = {EntryKind::dir, 0};
      }
    }
  };
  if (asked.size() <= k_statuses_a_task) {
    query(0);
  } else {
    run_tasks_counted(
        (asked.size() + k_statuses_a_task - 1) / k_statuses_a_task, threads,
        query);
  }
  std::vector<Kept> kept;
  std::uint64_t files = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    files += found[i].first == EntryKind::file ? 1 : 0;
    if (entries[i].type == DT_DIR || found[i].first == EntryKind::dir) {
      kept.push_back(Kept{i, EntryKind::dir, 0});
    } else if (found[i].first == EntryKind::file &&
               found[i].second >= min_size) {
      kept.push_back(Kept{i, EntryKind::file, found[i].second});
    }
  }
  live_counts().files_seen.fetch_add(files, std::memory_order_relaxed);
  return kept;
}

}  // namespace fyldra::search::walk
