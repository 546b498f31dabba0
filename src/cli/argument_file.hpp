// The argument file: targets read from a file, one per line.
#pragma once

#include <string>
#include <vector>

#include "cli/command_line.hpp"

namespace fyldra::cli {

// Reads the lines of the regular file at `path` into `lines`: one trailing
// line feed, then one carriage return before it, is removed from each line,
// and every line must be UTF-8. Returns false with `error` set to the text
// to show after "Error reading argument file: "; `lines` is then untouched.
bool read_argument_file(const std::string& path,
                        std::vector<std::string>& lines, std::string& error);

// The target strings of the run: the command line's, or the lines of the
// argument file when one is given. Targets on the command line together
// with an argument file, or a file that cannot be read, end the process
// with its message and status 1.
std::vector<std::string> gather_targets(const CLIArguments& args);

}  // namespace fyldra::cli
