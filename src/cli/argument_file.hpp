#pragma once

#include <string>
#include <vector>

namespace fyldra::cli {

// Reads the lines of the regular file at `path` into `lines`: one trailing
// line feed, then one carriage return before it, is removed from each line,
// and every line must be UTF-8. Returns false with `error` set to the text
// to show after "Error reading argument file: "; `lines` is then untouched.
bool read_argument_file(const std::string& path,
                        std::vector<std::string>& lines, std::string& error);

}  // namespace fyldra::cli
