// The distinct names of a size group, and their opening.
#include "search/engine/names.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <tuple>

#include "search/counters.hpp"
#include "search/group_order.hpp"
#include "search/join_rule.hpp"
#include "search/parallel_sort.hpp"
#include "search/tasks.hpp"
#include "search/tuning.hpp"
#include "sys/limits.hpp"
#include "sys/open_no_symlinks.hpp"
#include "sys/real_time.hpp"

namespace fyldra::search::engine {

namespace {

// A name of the group opened: the file and its identity, or the errno of
// the failure (-1: not tried yet).
struct OpenedName {
  sys::Fd file;
  Identity identity;
  std::uint64_t allocated = 0;  // bytes its blocks take
  std::uint64_t links = 0;
  std::int64_t changed = 0;  // see `changed_at`
  int error = -1;
};

void take_status(const struct stat& status, OpenedName& out) {
  out.identity = identity_of(status);
  out.allocated = allocated_bytes(status);
  out.links = static_cast<std::uint64_t>(status.st_nlink);
  out.changed = changed_at(status);
}

// Opened by its whole path, never through a link, or, when `open` is
// false, only its status taken: a directory opened to find one name in
// costs as much as the name's own open, on the same lock of the descriptor
// table.
void open_name(const Name& name, bool open, OpenedName& out) {
  if (name.entry.empty()) {
    out.error = ENOENT;
    return;
  }
  struct stat status {};
  out.error =
      open ? open_regular_path(name.path, out.file, status)
           : regular_status(AT_FDCWD, std::string(name.path).c_str(), status);
  if (out.error == 0) {
    take_status(status, out);
  }
}

// Opened by its entry in the open directory `dir`, never through a link,
// or only its status taken.
void open_name_in(int dir, const Name& name, bool open, OpenedName& out) {
  struct stat status {};
  out.error = open ? open_regular(dir, name.entry.data(), out.file, status)
                   : regular_status(dir, name.entry.data(), status);
  if (out.error == 0) {
    take_status(status, out);
  }
}

// Whether the `count` names of one directory, at `path` (one of them),
// are opened sooner through their directory, each by its entry, than each
// by its whole path: the lookups saved outnumber those of the directory's
// own open and close. A deep directory's names are, a shallow one's only
// when it has many.
bool sooner_through_dir(std::size_t count, std::string_view path) {
  const auto components =
      static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
  return components > 1 && (count - 1) * (components - 1) > k_lookups_an_open;
}

// Opens the names `in_dir` of one directory into `opened`, through the
// directory where `dirs` has it open or that is sooner (the directory
// then asked of `dirs`, or opened for them alone without one), else each
// by its whole path, as they all are when the directory cannot be opened.
// Of names from `keep_files` on, the status is all that is taken: their
// files are opened again to be read, and known by it then.
void open_dir_names(const std::vector<Name>& names,
                    const std::vector<std::size_t>& in_dir, DirCache* dirs,
                    std::size_t keep_files, std::vector<OpenedName>& opened) {
  const Name& first = names[in_dir.front()];
  int dir = dirs != nullptr ? dirs->cached(first.dir) : -1;
  sys::Fd own;
  if (dir < 0 && !first.entry.empty() &&
      sooner_through_dir(in_dir.size(), first.path)) {
    if (dirs != nullptr) {
      dir = dirs->get(first.dir);
    } else {
      std::string_view dir_path;
      std::string_view entry;
      sys::split_parent(first.path, dir_path, entry);
      if (sys::open_dir_no_symlinks(dir_path, O_PATH, own) == 0) {
        dir = own.get();
      }
    }
  }
  std::uint64_t occurrences = 0;
  for (const std::size_t n : in_dir) {
    const bool open = n < keep_files;
    if (dir >= 0 && !names[n].entry.empty()) {
      open_name_in(dir, names[n], open, opened[n]);
    } else {
      open_name(names[n], open, opened[n]);
    }
    occurrences += names[n].occurrences;
  }
  live_counts().names_checked.fetch_add(occurrences, std::memory_order_relaxed);
}

// Opens every name of the group and takes its status from the open file:
// on several threads, a run of directories (or pieces of a wide one) to a
// task, when there are names enough; on this one through the group's cache
// of directories.
// Beyond the first `keep_files` names the status is all that is kept, so
// a task holds one more descriptor at most besides a directory.
std::vector<OpenedName> open_names(const std::vector<Name>& names,
                                   DirCache& dirs, const ResourcePlan& plan,
                                   std::size_t keep_files) {
  std::vector<OpenedName> opened(names.size());
  // A wide directory's names are cut into pieces, each opening the
  // directory for itself, so that one directory is opened on every thread
  // too.
  std::vector<std::vector<std::size_t>> pieces;
  for (std::vector<std::size_t>& in_dir : by_directory(
           names.size(), [&](std::size_t n) { return names[n].dir; })) {
    for (std::size_t from = 0; from < in_dir.size(); from += k_names_a_piece) {
      const auto at = [&](std::size_t k) {
        return in_dir.begin() +
               static_cast<std::ptrdiff_t>(std::min(k, in_dir.size()));
      };
      pieces.emplace_back(at(from), at(from + k_names_a_piece));
    }
  }
  const auto open_piece = [&](std::size_t p, DirCache* cache) {
    open_dir_names(names, pieces[p], cache, keep_files, opened);
  };
  std::vector<std::size_t> starts;
  if (worth_tasks(names.size(), k_opens_a_task, plan.threads)) {
    starts = task_starts(pieces.size(), k_opens_a_task,
                         [&](std::size_t p) { return pieces[p].size(); });
  }
  if (starts.size() < 3) {
    for (std::size_t p = 0; p < pieces.size(); ++p) {
      open_piece(p, &dirs);
    }
    return opened;
  }
  // Where every name is opened, the opens are most of the work; names
  // beyond the files kept open only have their status taken, which takes
  // no lock.
  const std::size_t width =
      names.size() <= keep_files ? plan.opening_threads : plan.threads;
  run_tasks_counted(starts.size() - 1, width, [&](std::size_t t) {
    for (std::size_t p = starts[t]; p < starts[t + 1]; ++p) {
      open_piece(p, nullptr);
    }
  });
  return opened;
}

// One name per directory entry among the members `ordered` of `group`: a
// directory reached through two paths (a bind mount inside the set) holds
// one name under each entry, as it does for the pair loop. A directory is
// known by its device and inode as the walk found it, or as asked of
// `dirs` for a target file's.
void find_names(Group& group, const std::vector<walk::NodeId>& ordered,
                const walk::PathStore& store, DirCache& dirs,
                std::size_t threads) {
  // The members by directory and entry, each key beside its member: the
  // same name stands in one run, which its first occurrence in group order
  // names.
  struct Occurrence {
    InodeKey dir;
    std::string_view entry;
    std::size_t member;
  };
  const std::size_t count = ordered.size();
  std::vector<Occurrence> by_member(count);
  for (std::size_t i = 0; i < count; ++i) {
    const walk::NodeId dir = group.places[i].dir;
    const std::string_view path = group.paths[i];
    Occurrence& one = by_member[i];
    one.member = i;
    one.entry = path.substr(path.size() - store.name(ordered[i]).size());
    if (const auto walked = store.dir_identity(dir)) {
      one.dir = InodeKey{walked->first, walked->second};
    } else if (const std::optional<InodeKey> asked = dirs.identity(dir)) {
      one.dir = *asked;
    } else {
      // Unreachable: a name of its own, which no open will find.
      one.dir = InodeKey{UINT64_MAX, dir};
    }
  }
  std::vector<Occurrence> sorted = by_member;
  parallel_stable_sort(
      sorted,
      [](const Occurrence& a, const Occurrence& b) {
        return std::tie(a.dir, a.entry) < std::tie(b.dir, b.entry);
      },
      threads);
  std::vector<std::size_t> first_of(count);
  for (std::size_t k = 0; k < count; ++k) {
    const Occurrence& one = sorted[k];
    const bool same = k > 0 && one.dir == sorted[k - 1].dir &&
                      one.entry == sorted[k - 1].entry;
    first_of[one.member] = same ? first_of[sorted[k - 1].member] : one.member;
  }
  group.name_of.resize(count);
  group.names.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (first_of[i] == i) {
      group.name_of[i] = group.names.size();
      Name& name = group.names.emplace_back();
      name.dir = group.places[i].dir;
      name.path = group.paths[i];
      name.entry = by_member[i].entry;
      name.dir_id = by_member[i].dir;
    } else {
      group.name_of[i] = group.name_of[first_of[i]];
    }
    ++group.names[group.name_of[i]].occurrences;
  }
}

// Names whose opening ran out of descriptors are opened again, one at a
// time, once the files kept open before them are closed: those can be
// opened again later.
void reopen_out_of_descriptors(const std::vector<Name>& names,
                               std::vector<OpenedName>& opened,
                               DirCache& dirs) {
  std::size_t closed_to = 0;
  for (std::size_t n = 0; n < opened.size(); ++n) {
    if (!sys::out_of_descriptors(opened[n].error)) {
      continue;
    }
    for (; closed_to < n; ++closed_to) {
      opened[closed_to].file = sys::Fd();
    }
    dirs.trim();
    open_name(names[n], true, opened[n]);
  }
}

// For each name, the first name in group order that opened the same
// inode, itself where it is the first; none where it could not be opened,
// where its status differs from the first's (the file changed between two
// status queries), or where the file changed after the run `began` (read
// at `seen`): left alone. Such a file is another process's work in
// progress, often about to be renamed over another name of the tree; were
// that name a link to the file it is joined with by then, the rename
// would do nothing (one name of a file renamed over another), and a
// writer that opened its scratch name again would write into every name
// of the family. The status is the one each name is opened with, before
// anything of the group is changed, for the run's own links change that
// of the files it joins. Sorted on up to `threads` threads.
std::vector<std::size_t> first_of_inodes(const std::vector<OpenedName>& opened,
                                         std::int64_t began, std::int64_t seen,
                                         std::size_t threads) {
  std::vector<std::pair<InodeKey, std::size_t>> by_inode;
  by_inode.reserve(opened.size());
  for (std::size_t n = 0; n < opened.size(); ++n) {
    if (opened[n].error == 0 &&
        !changed_after(opened[n].changed, began, seen)) {
      by_inode.emplace_back(inode_key(opened[n].identity), n);
    }
  }
  // Stable: within an inode the names stay in group order.
  parallel_stable_sort(
      by_inode, [](const auto& a, const auto& b) { return a.first < b.first; },
      threads);
  std::vector<std::size_t> first(opened.size(), k_no_candidate);
  std::size_t head = 0;
  for (std::size_t k = 0; k < by_inode.size(); ++k) {
    const std::size_t n = by_inode[k].second;
    if (k == 0 || by_inode[k - 1].first != by_inode[k].first) {
      head = n;
    }
    if (opened[n].identity == opened[head].identity) {
      first[n] = head;
    }
  }
  return first;
}

}  // namespace

Group collect_group(std::uint64_t size,
                    const std::vector<walk::NodeId>& members,
                    const walk::PathStore& store, DirCache& dirs,
                    std::size_t threads) {
  Group group;
  group.size = size;
  std::vector<walk::NodeId> ordered;
  {
    std::vector<std::string_view> last_names;
    last_names.reserve(members.size());
    for (const walk::NodeId member : members) {
      last_names.push_back(store.name(member));
    }
    ordered.reserve(members.size());
    for (const std::size_t i : comparison_order(last_names, threads)) {
      ordered.push_back(members[i]);
    }
  }
  group.paths.resize(ordered.size());
  group.places.resize(ordered.size());
  for_each_counted(
      ordered.size(), k_sorted_a_task, threads, [&](std::size_t i) {
        group.paths[i] = store.path(ordered[i]);
        std::string_view last;
        group.places[i].dir = store.parent(ordered[i]);
        sys::split_parent(group.paths[i], group.places[i].dir_path, last);
      });
  find_names(group, ordered, store, dirs, threads);
  return group;
}

CandidateFiles open_candidates(Group& group, DirCache& dirs,
                               const ResourcePlan& plan, FamilyFiles after,
                               const RunSettings& settings) {
  // A group of more names than may stay open, whose files are read whole
  // with their ends, keeps none open unless they are held afterwards: each
  // file is opened for the one visit that reads it, on a thread with
  // descriptors of its own.
  const SetAccess access = after == FamilyFiles::close &&
                                   group.names.size() > plan.worker_files &&
                                   Layout(group.size).middle() == 0
                               ? SetAccess::apart
                               : SetAccess::open;
  std::vector<OpenedName> opened =
      open_names(group.names, dirs, plan,
                 access == SetAccess::apart ? 0 : plan.worker_files);
  reopen_out_of_descriptors(group.names, opened, dirs);
  // Read after every status was: no status is read later than this.
  const std::int64_t seen = sys::real_time_now();
  const std::vector<std::size_t> first =
      first_of_inodes(opened, settings.began, seen, plan.threads);
  // Candidates in the order of their first names; the youngest of them
  // says from when the group's names may be replaced.
  std::vector<std::size_t> candidate_of(opened.size(), k_no_candidate);
  std::size_t count = 0;
  for (std::size_t n = 0; n < opened.size(); ++n) {
    if (first[n] == n) {
      candidate_of[n] = count++;
      group.settled_from =
          std::max(group.settled_from,
                   settled_from(opened[n].changed, seen, settings.settle));
    }
  }
  // The opener kept the files of the first names it was to keep open, and
  // only their status beyond: the first name of each inode hands its
  // file on, and the others close theirs.
  std::vector<ContentCandidate> candidates(count);
  std::vector<sys::Fd> files(count);
  for_each_counted(opened.size(), k_closes_a_task, plan.threads,
                   [&](std::size_t n) {
                     Name& name = group.names[n];
                     OpenedName& one = opened[n];
                     if (one.error == 0) {
                       name.identity = one.identity;
                     }
                     if (first[n] == k_no_candidate) {
                       one.file = sys::Fd();
                       return;
                     }
                     name.candidate = candidate_of[first[n]];
                     if (first[n] == n) {
                       candidates[name.candidate] = ContentCandidate{
                           name.path, name.identity, one.allocated, one.links};
                       files[name.candidate] = std::move(one.file);
                     } else {
                       one.file = sys::Fd();
                     }
                   });
  return CandidateFiles(std::move(candidates), std::move(files),
                        plan.worker_files, plan.opening_threads, access);
}

}  // namespace fyldra::search::engine
