// The pair loop in its literal form, the reference for the grouped engine.
#include "search/pairwise.hpp"

#include "search/compare.hpp"
#include "search/file_access.hpp"
#include "search/group_order.hpp"
#include "search/replace.hpp"
#include "search/report_lines.hpp"
#include "sys/file_attributes.hpp"
#include "sys/open_beneath.hpp"
#include "sys/signals.hpp"

namespace fyldra::search {

namespace {

std::string_view parent_of(std::string_view path) {
  std::string_view dir;
  std::string_view name;
  sys::split_parent(path, dir, name);
  return dir;
}

void handle_pair(const std::string& first_path, const std::string& second_path,
                 const RunSettings& settings, GroupOutput& out) {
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
  if (!first_open || !second_open ||
      !same_access(first.identity, second.identity)) {
    return;
  }
  // A write during the comparison changes the modification time or size,
  // so the pair counts as different rather than as a stale match.
  if (!contents_equal(first.file.get(), second.file.get()) ||
      !still_same(first) || !still_same(second)) {
    return;
  }
  // Formatted before anything changes, so that a change is reported even
  // when memory runs out.
  const std::string text = pair_text(first_path, second_path, settings);
  out.reserve(pair_line_size(text));
  LinkOutcome outcome = LinkOutcome::linked;
  if (!settings.dry_run) {
    Identity now_second;
    outcome = replace_with_link(
        NamedFile{first.dir.get(), first.name.c_str(), first.identity,
                  parent_of(first_path)},
        NamedFile{second.dir.get(), second.name.c_str(), second.identity,
                  parent_of(second_path),
                  sys::append_only_or_immutable(second.dir.get())},
        now_second);
  }
  write_pair_line(outcome, text, settings, out);
}

}  // namespace

void link_pairs_literally(const std::vector<std::string>& paths,
                          std::size_t from, const RunSettings& settings,
                          GroupOutput& out) {
  for (std::size_t i = from; i >= 1 && i < paths.size(); --i) {
    for (std::size_t j = i; j-- > 0;) {
      if (sys::stop_requested()) {
        return;
      }
      handle_pair(paths[i], paths[j], settings, out);
    }
  }
}

void link_group_pairwise(std::uint64_t size, std::vector<std::string> paths,
                         const RunSettings& settings, GroupOutput& out) {
  order_group(paths);
  write_group_line(paths.size(), size, settings, out);
  link_pairs_literally(paths, paths.size() - 1, settings, out);
}

}  // namespace fyldra::search
