// Reads a pair text back into the two path texts it spells.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace fyldra::test {

// The two path texts that `text` (a pair text in brace notation) spells:
// double quotes and the backslashes inside them removed, and its one
// unquoted brace group "{a,b}" expanded, or the two sides of " <-> " taken
// apart. Pieces must hold no braces or commas of their own, since those are
// not quoted. Nothing when `text` has an unclosed group or neither form.
std::optional<std::pair<std::string, std::string>> expand_pair(
    std::string_view text);

}  // namespace fyldra::test
