// The pair loop run pair by pair, each pair checked afresh: the reference
// the grouped engine is held to.
#include "search/pairwise.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "search/compare.hpp"
#include "search/file_access.hpp"
#include "search/group_order.hpp"
#include "search/join_rule.hpp"
#include "search/replace.hpp"
#include "search/report_lines.hpp"
#include "sys/file_attributes.hpp"
#include "sys/open_no_symlinks.hpp"
#include "sys/real_time.hpp"
#include "sys/signals.hpp"

namespace fyldra::search {

namespace {

std::string_view parent_of(std::string_view path) {
  std::string_view dir;
  std::string_view name;
  sys::split_parent(path, dir, name);
  return dir;
}

// Whether the two open files carry the same extended attributes; false
// when either cannot be read.
bool same_join_attributes(int first, int second) {
  std::string a;
  std::string b;
  return read_join_attributes(first, a) && read_join_attributes(second, b) &&
         a == b;
}

// Whether the file, read to its end, held as many bytes as its status
// said.
bool read_as_long_as_said(const FileAt& file) {
  const off_t end = ::lseek(file.file.get(), 0, SEEK_CUR);
  return end >= 0 && reads_as_long_as_said(file.file.get(), file.identity.size,
                                           static_cast<std::uint64_t>(end));
}

NameKey name_key(const FileAt& file) {
  struct stat dir {};
  if (::fstat(file.dir.get(), &dir) != 0) {
    return NameKey{0, 0, file.name};
  }
  return NameKey{static_cast<std::uint64_t>(dir.st_dev),
                 static_cast<std::uint64_t>(dir.st_ino), file.name};
}

// Holds both compared files, leased where possible, and replaces the
// second name; a file that some process has open for writing is left
// alone.
LinkOutcome replace_pair(FileAt& first, FileAt& second,
                         std::string_view first_path,
                         std::string_view second_path, Identity& now_second) {
  HeldFile first_held;
  first_held.fd = std::move(first.file);
  HeldFile second_held;
  second_held.fd = std::move(second.file);
  if (!take_lease(first_held)) {
    return LinkOutcome::first_changed;
  }
  if (!take_lease(second_held) || !take_held_status(second_held)) {
    return LinkOutcome::second_changed;
  }
  return replace_with_link(
      NamedFile{first.dir.get(), first.name.c_str(), first.identity,
                parent_of(first_path)},
      first_held,
      NamedFile{second.dir.get(), second.name.c_str(), second.identity,
                parent_of(second_path),
                sys::append_only_or_immutable(second.dir.get())},
      second_held, now_second);
}

// Whether `file`, read at `seen`, changed after the run began by another
// hand than the run's own.
bool changed_by_another(const FileAt& file, const OwnChanges& own,
                        std::int64_t began, std::int64_t seen) {
  return !own.has(inode_key(file.identity)) &&
         changed_after(file.changed, began, seen);
}

// From when the names of the pair may be replaced: the run's own changes
// to either file have settled already.
std::int64_t pair_settled_from(const FileAt& first, const FileAt& second,
                               const OwnChanges& own, std::int64_t seen,
                               std::int64_t settle) {
  std::int64_t from = INT64_MIN;
  for (const FileAt* file : {&first, &second}) {
    if (!own.has(inode_key(file->identity))) {
      from = std::max(from, settled_from(file->changed, seen, settle));
    }
  }
  return from;
}

void handle_pair(const std::string& first_path, const std::string& second_path,
                 const RunSettings& settings, PairLoopMemory& memory,
                 GroupOutput& out) {
  const auto first_status = status_no_follow(first_path);
  const auto second_status = status_no_follow(second_path);
  if (first_status && second_status &&
      first_status->st_ino == second_status->st_ino) {
    return;
  }
  FileAt first;
  FileAt second;
  const bool first_open = open_for_reading(first_path, first);
  const bool second_open = open_for_reading(second_path, second);
  const std::int64_t seen = sys::real_time_now();
  if (!first_open || !second_open ||
      changed_by_another(first, memory.own, settings.began, seen) ||
      changed_by_another(second, memory.own, settings.began, seen) ||
      !same_join_key(first.identity, second.identity) ||
      !same_join_attributes(first.file.get(), second.file.get())) {
    return;
  }
  // A write during the comparison changes the modification time or size,
  // so the pair counts as different rather than as a stale match.
  if (!contents_equal(first.file.get(), second.file.get()) ||
      !read_as_long_as_said(first) || !still_same(first) ||
      !still_same(second)) {
    return;
  }
  // Formatted before anything changes, so that a change is reported even
  // when memory runs out.
  const std::string text = pair_text(first_path, second_path, settings);
  out.reserve(pair_line_size(text));
  LinkOutcome outcome = LinkOutcome::linked;
  const InodeKey first_file{first.identity.dev, first.identity.ino};
  LinkLimits& limits = memory.limits;
  if (settings.dry_run) {
    // Nothing changes: every identical pair is reported.
  } else if (limits.is_full(first_file)) {
    outcome = LinkOutcome::too_many_links;
  } else {
    sys::sleep_until_real_time(
        pair_settled_from(first, second, memory.own, seen, settings.settle),
        settings.settle);
    Identity now_second;
    outcome = replace_pair(first, second, first_path, second_path, now_second);
    if (outcome == LinkOutcome::too_many_links) {
      limits.mark_full(first_file);
    }
    if (outcome == LinkOutcome::linked || outcome == LinkOutcome::copied) {
      memory.own.add(first_file);
      memory.own.add(inode_key(second.identity));
      memory.own.add(inode_key(now_second));
    }
  }
  if (outcome == LinkOutcome::too_many_links &&
      !limits.first_telling(name_key(second), first_file)) {
    return;
  }
  write_pair_line(outcome, text, settings, out);
}

}  // namespace

void link_pairs_literally(const std::vector<std::string>& paths,
                          std::size_t from, const RunSettings& settings,
                          PairLoopMemory& memory, GroupOutput& out) {
  for (std::size_t i = from; i >= 1 && i < paths.size(); --i) {
    for (std::size_t j = i; j-- > 0;) {
      if (sys::stop_requested()) {
        return;
      }
      handle_pair(paths[i], paths[j], settings, memory, out);
    }
  }
}

void link_group_pairwise(std::uint64_t size, std::vector<std::string> paths,
                         const RunSettings& settings, GroupOutput& out) {
  order_group(paths);
  write_group_line(paths.size(), size, settings, out);
  PairLoopMemory memory;
  link_pairs_literally(paths, paths.size() - 1, settings, memory, out);
}

}  // namespace fyldra::search
