// Target sets: cut at the separator, resolved, and checked for one device.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fyldra::cli {

// The targets between two separators, in the order given; never empty.
// Before resolution the strings as typed or read, after it one absolute
// path per string.
struct TargetSet {
  std::vector<std::string> targets;
};

// Cuts `targets` into sets at every string equal to `separator` (byte for
// byte). Separators are dropped; empty sets are not kept.
std::vector<TargetSet> split_target_sets(
    const std::vector<std::string>& targets, std::string_view separator);

// Resolves every target of every set to its canonical absolute path. On the
// first target that cannot be resolved, prints its message and ends the
// process with status 1.
std::vector<TargetSet> process_args(const std::vector<TargetSet>& sets);

// The device id of `path` (following symbolic links), or nothing with
// `message` set to the text to report.
std::optional<std::uint64_t> get_st_dev(const std::string& path,
                                        std::string& message);

// Returns only when the targets of each set lie on one device; otherwise
// prints the message and ends the process with status 1.
void check_devices(const std::vector<TargetSet>& sets);

}  // namespace fyldra::cli
