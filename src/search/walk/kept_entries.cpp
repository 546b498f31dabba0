// The entries of a listing worth keeping, found by their status queries.
#include "search/walk/kept_entries.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <iterator>
#include <mutex>
#include <utility>

#include "search/counters.hpp"
#include "search/tasks.hpp"
#include "search/tuning.hpp"
#include "sys/task_runner.hpp"

namespace fyldra::search::walk {

namespace {

// By entry: the kind its status tells and a file's size.
using Found = std::vector<std::pair<EntryKind, std::uint64_t>>;

// Whether the listing's type hint leaves the entry worth a status query:
// it tells directories, links and devices.
bool needs_status(unsigned char type) {
  return type != DT_DIR && type != DT_LNK && type != DT_FIFO &&
         type != DT_SOCK && type != DT_CHR && type != DT_BLK;
}

// The entries that need a status query, in inode order, which follows
// where the file system keeps the inodes: fewer seeks when they are not
// cached yet.
std::vector<std::size_t> asked_in_inode_order(
    const std::vector<sys::DirEntry>& entries) {
  std::vector<std::size_t> asked;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (needs_status(entries[i].type)) {
      asked.push_back(i);
    }
  }
  std::sort(asked.begin(), asked.end(), [&](std::size_t a, std::size_t b) {
    return entries[a].ino < entries[b].ino;
  });
  return asked;
}

// Asks the status of the entries asked[begin, end) of `dir`, into `found`.
void query(int dir, const std::vector<sys::DirEntry>& entries,
           const std::vector<std::size_t>& asked, std::size_t begin,
           std::size_t end, Found& found) {
  for (std::size_t k = begin; k < end; ++k) {
    const std::size_t i = asked[k];
    struct stat status {};
    counters().status_queries++;
    if (::fstatat(dir, entries[i].name.c_str(), &status, AT_SYMLINK_NOFOLLOW) !=
        0) {
      continue;
    }
    if (S_ISREG(status.st_mode)) {
      found[i] = {EntryKind::file, static_cast<std::uint64_t>(status.st_size)};
    } else if (S_ISDIR(status.st_mode)) {
      found[i] = {EntryKind::dir, 0};
    }
  }
}

// The entries kept, from what the listing and the queries found.
std::vector<Kept> keep(const std::vector<sys::DirEntry>& entries,
                       const Found& found, std::uint64_t min_size) {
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

Found nothing_found(std::size_t count) {
  return Found(count, std::pair(EntryKind::other, std::uint64_t{0}));
}

// A piece of a wide listing, as it was read, and what its queries found.
struct Piece {
  std::vector<sys::DirEntry> entries;
  std::vector<std::size_t> asked;
  Found found;
};

// The status queries of one task: asked[begin, end) of `piece`.
struct Queries {
  Piece* piece = nullptr;
  std::size_t begin = 0;
  std::size_t end = 0;
};

// A listing of more than one piece: the queries of each piece are asked
// on other threads while the next pieces are read, a task of
// k_statuses_a_task queries at a time, and the pieces are put together
// once all are answered.
Listing list_in_pieces(int dir, std::vector<sys::DirEntry> first,
                       std::vector<sys::DirEntry> second,
                       std::uint64_t min_size, std::size_t threads) {
  std::deque<Piece> pieces;
  std::vector<Queries> queries;  // task t asks queries[t - 1]
  std::mutex mutex;
  // Takes a piece read, and says how many tasks its queries make.
  const auto take = [&](std::vector<sys::DirEntry> read) {
    Piece piece;
    piece.asked = asked_in_inode_order(read);
    piece.found = nothing_found(read.size());
    piece.entries = std::move(read);
    const std::lock_guard lock(mutex);
    Piece& kept = pieces.emplace_back(std::move(piece));
    std::size_t tasks = 0;
    for (std::size_t at = 0; at < kept.asked.size(); at += k_statuses_a_task) {
      queries.push_back(Queries{
          &kept, at, std::min(kept.asked.size(), at + k_statuses_a_task)});
      ++tasks;
    }
    return tasks;
  };
  const std::size_t first_tasks =
      take(std::move(first)) + take(std::move(second));
  run_tasks_counted(
      1 + first_tasks, threads,
      [&](std::size_t t) {
        if (t == 0) {
          // The rest of the listing, each piece's queries handed out as
          // soon as it is read.
          for (std::vector<sys::DirEntry> read; sys::read_dir_piece(dir, read);
               read.clear()) {
            if (const std::size_t more = take(std::move(read)); more > 0) {
              (void)sys::add_tasks(more);
            }
          }
          return;
        }
        Queries asked;
        {
          const std::lock_guard lock(mutex);
          asked = queries[t - 1];
        }
        query(dir, asked.piece->entries, asked.piece->asked, asked.begin,
              asked.end, asked.piece->found);
      },
      TaskCount::growing);
  Listing listing;
  Found found;
  for (Piece& piece : pieces) {
    std::move(piece.entries.begin(), piece.entries.end(),
              std::back_inserter(listing.entries));
    found.insert(found.end(), piece.found.begin(), piece.found.end());
  }
  listing.kept = keep(listing.entries, found, min_size);
  return listing;
}

// The entries of `entries`, listed from `dir`, worth keeping: read whole,
// then asked.
std::vector<Kept> kept_entries(int dir,
                               const std::vector<sys::DirEntry>& entries,
                               std::uint64_t min_size, std::size_t threads) {
  const std::vector<std::size_t> asked = asked_in_inode_order(entries);
  Found found = nothing_found(entries.size());
  // A large listing's queries are shared out in tasks.
  const std::size_t tasks =
      (asked.size() + k_statuses_a_task - 1) / k_statuses_a_task;
  if (tasks <= 1) {
    query(dir, entries, asked, 0, asked.size(), found);
  } else {
    run_tasks_counted(tasks, threads, [&](std::size_t task) {
      query(dir, entries, asked, task * k_statuses_a_task,
            std::min(asked.size(), (task + 1) * k_statuses_a_task), found);
    });
  }
  return keep(entries, found, min_size);
}

}  // namespace

Listing list_kept_entries(int dir, std::uint64_t min_size,
                          std::size_t threads) {
  Listing listing;
  std::vector<sys::DirEntry> second;
  if (sys::read_dir_piece(dir, listing.entries)) {
    if (threads >= 2) {
      if (sys::read_dir_piece(dir, second)) {
        return list_in_pieces(dir, std::move(listing.entries),
                              std::move(second), min_size, threads);
      }
    } else {
      while (sys::read_dir_piece(dir, listing.entries)) {
      }
    }
  }
  // One piece, or one thread: read whole, then asked.
  listing.kept = kept_entries(dir, listing.entries, min_size, threads);
  return listing;
}

}  // namespace fyldra::search::walk
