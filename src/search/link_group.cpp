#include "search/link_group.hpp"

#include <algorithm>

#include "present/pair.hpp"
#include "present/quote.hpp"
#include "search/compare.hpp"
#include "search/file_access.hpp"
#include "search/replace.hpp"
#include "sys/signals.hpp"

namespace fyldra::search {

namespace {

constexpr std::size_t k_sort_threshold = 8;

std::string name_key(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string::npos
                                    ? std::string_view(path)
                                    : std::string_view(path).substr(slash + 1);
  return present::path_text(last).str();
}

std::string pair_text(const std::string& first, const std::string& second,
                      const RunSettings& settings) {
  return present::format_pair(first, second,
                              settings.no_brace_output
                                  ? present::BraceOutput::plain
                                  : present::BraceOutput::brace);
}

const char* failure_message(LinkOutcome outcome) {
  switch (outcome) {
    case LinkOutcome::dir_refused:
      return "Failed to remove second file for hardlinking";
    case LinkOutcome::copied:
      return "Failed to hardlink (copied instead)";
    case LinkOutcome::failed:
      return "Failed to hardlink or copy";
    default:
      return nullptr;
  }
}

void handle_pair(const std::string& first_path, const std::string& second_path,
                 const RunSettings& settings, sys::OutStream& report) {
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
  if (!first_open || !second_open) {
    return;
  }
  // A write during the comparison changes the modification time or size,
  // so the pair counts as different rather than as a stale match.
  if (!contents_equal(first.file.get(), second.file.get()) ||
      !still_same(first) || !still_same(second)) {
    return;
  }
  if (!settings.dry_run) {
    Identity now_second;
    const LinkOutcome outcome = replace_with_link(
        NamedFile{first.dir.get(), first.name.c_str(), first.identity},
        NamedFile{second.dir.get(), second.name.c_str(), second.identity},
        now_second);
    if (outcome == LinkOutcome::skipped) {
      return;
    }
    if (const char* message = failure_message(outcome)) {
      sys::write_stderr(std::string(message) + ": " +
                        pair_text(first_path, second_path, settings) + "\n");
      return;
    }
  }
  if (settings.verbosity >= 0) {
    report.write("hardlinked " + pair_text(first_path, second_path, settings) +
                 "\n");
  }
}

}  // namespace

void order_group(std::vector<std::string>& paths) {
  if (paths.size() <= k_sort_threshold) {
    return;
  }
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    keys.emplace_back(name_key(paths[i]), i);
  }
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
    return a.first < b.first;
  });
  std::vector<std::string> ordered;
  ordered.reserve(paths.size());
  for (const auto& key : keys) {
    ordered.push_back(std::move(paths[key.second]));
  }
  paths = std::move(ordered);
}

void link_group(std::uint64_t size, std::vector<std::string> paths,
                const RunSettings& settings, sys::OutStream& report) {
  order_group(paths);
  if (settings.verbosity > 1) {
    report.write("Considering " + std::to_string(paths.size()) +
                 " files of size " + std::to_string(size) +
                 " for duplicates\n\n");
  }
  for (std::size_t i = paths.size() - 1; i >= 1; --i) {
    for (std::size_t j = i; j-- > 0;) {
      if (sys::stop_signal() != 0) {
        return;
      }
      handle_pair(paths[i], paths[j], settings, report);
    }
  }
}

}  // namespace fyldra::search
