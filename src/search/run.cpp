#include "search/run.hpp"

#include <string>

#include "search/counters.hpp"
#include "search/dir_cache.hpp"
#include "search/link_group.hpp"
#include "search/size_map.hpp"
#include "sys/out_stream.hpp"
#include "sys/signals.hpp"
#include "sys/status_line.hpp"

namespace fyldra::search {

void run(cli::TargetSet set, const RunSettings& settings) {
  SizeMap map;
  for (std::string& target : set.targets) {
    register_path(std::move(target), map, settings);
  }
  std::vector<SizeGroup> groups = take_groups(map);

  sys::OutStream& report = sys::standard_output();
  report.set_block_mode(k_report_buffer);
  if (settings.verbosity > 0) {
    std::size_t total = 0;
    for (const SizeGroup& group : groups) {
      total += group.members.size();
    }
    report.write("Considering " + std::to_string(total) +
                 " total files for duplicates\n");
  }
  DirCache dirs(128);
  sys::StatusLine& status = sys::status_line();
  const std::uint64_t bytes_before = counters().bytes_read;
  for (std::size_t index = 0; index < groups.size(); ++index) {
    SizeGroup& group = groups[index];
    if (sys::stop_signal() != 0) {
      break;
    }
    if (status.enabled()) {
      status.show("fyldra: group " + std::to_string(index + 1) + " of " +
                  std::to_string(groups.size()) + ", " +
                  std::to_string((counters().bytes_read - bytes_before) >> 20) +
                  " MiB compared");
    }
    std::vector<std::string> paths;
    paths.reserve(group.members.size());
    for (const NodeId node : group.members) {
      paths.push_back(map.paths.path(node));
    }
    group.members = {};
    link_group(group.size, std::move(paths), settings, report, dirs);
  }
  status.erase();
  report.set_line_mode();
}

}  // namespace fyldra::search
