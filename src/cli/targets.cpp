// Target sets: cut at the separator, resolved, and checked for one device.
#include "cli/targets.hpp"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <memory>

#include "present/quote.hpp"
#include "sys/end_process.hpp"
#include "sys/out_stream.hpp"

namespace fyldra::cli {

namespace {

// Turns the flat target list into sets, makes their paths absolute and checks each set's devices.
// split_target_sets produces the sets, process_args returns resolved copies in the same order, and
// check_devices compares the paths it is given. Errors from the last two go through this function,
// which never returns, so their callers may dereference an optional right after testing it.
[[noreturn]] void fail(const std::string& message) {
  sys::write_stderr(message);
  sys::end_process(1);
}

std::optional<std::string> resolve(const std::string& target) {
  // A string with a NUL byte names no file; realpath would see a shorter one.
  if (target.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  // Given a null buffer, realpath allocates the result with malloc, so free must release it.
  std::unique_ptr<char, decltype(&std::free)> resolved(
      ::realpath(target.c_str(), nullptr), &std::free);
  if (!resolved) {
    return std::nullopt;
  }
  return std::string(resolved.get());
}

}  // namespace

// With ";" as separator, "a ; ; b ;" gives the two sets {a} and {b}: leading, doubled and trailing
// separators add nothing.
std::vector<TargetSet> split_target_sets(
    const std::vector<std::string>& targets, std::string_view separator) {
  std::vector<TargetSet> sets;
  TargetSet current;
  for (const std::string& target : targets) {
    if (target == separator) {
      if (!current.targets.empty()) {
        sets.push_back(std::move(current));
        // A moved-from vector has no guaranteed content, so the next set starts from a fresh one.
        current = TargetSet{};
      }
      continue;
    }
    current.targets.push_back(target);
  }
  if (!current.targets.empty()) {
    sets.push_back(std::move(current));
  }
  return sets;
}

// Targets that resolve to the same path are all kept; nothing is merged here.
std::vector<TargetSet> process_args(const std::vector<TargetSet>& sets) {
  std::vector<TargetSet> resolved_sets;
  resolved_sets.reserve(sets.size());
  for (const TargetSet& set : sets) {
    TargetSet resolved_set;
    for (const std::string& target : set.targets) {
      std::optional<std::string> path = resolve(target);
      if (!path) {
        fail("Failed to retrieve absolute path for " +
             present::quoted_path(target) + "\n");
      }
      resolved_set.targets.push_back(std::move(*path));
    }
    resolved_sets.push_back(std::move(resolved_set));
  }
  return resolved_sets;
}

std::optional<std::uint64_t> get_st_dev(const std::string& path,
                                        std::string& message) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    message = "Failed to retrive device id for " + present::quoted_path(path);
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(status.st_dev);
}

void check_devices(const std::vector<TargetSet>& sets) {
  for (const TargetSet& set : sets) {
    // A lone target has nothing to differ from, so it is not even looked up.
    if (set.targets.size() < 2) {
      continue;
    }
    std::string message;
    const std::optional<std::uint64_t> first =
        get_st_dev(set.targets[0], message);
    if (!first) {
      fail(message + "\n");
    }
    // Mismatches are gathered so that one run reports them all: devices 5, 5, 7, 8 give two lines,
    // for the third and fourth targets. A failed lookup ends the process at once, and the
    // mismatches found so far are not printed.
    std::string differing;
    for (std::size_t i = 1; i < set.targets.size(); ++i) {
      const std::optional<std::uint64_t> device =
          get_st_dev(set.targets[i], message);
      if (!device) {
        fail(message + "\n");
      }
      if (*device != *first) {
        differing += "Device ids must all be the same; got different for: " +
                     present::quoted_path(set.targets[i]) + "\n";
      }
    }
    if (!differing.empty()) {
      fail(differing);
    }
  }
}

}  // namespace fyldra::cli
