// Reads a quoted text back as a POSIX shell reads one word.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fyldra::test {

// The word a POSIX shell reads from `text`, or nothing when the shell
// would split it, expand something in it or find it unfinished.
std::optional<std::string> read_shell_word(std::string_view text);

}  // namespace fyldra::test
