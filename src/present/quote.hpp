// Paths and words as the user sees them: path text and shell quoting.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "present/text.hpp"

namespace fyldra::present {

// The text form of the byte string `path`: well-formed UTF-8 stays as it is
// (returned as a view of `path`); each maximal ill-formed subpart becomes
// one U+FFFD.
Text path_text(std::string_view path);

// `text` as one shell word: unchanged (a view of `text`) when it holds no
// special byte, else wrapped in double quotes with a backslash before each
// of " $ \ and `. The empty text becomes "".
Text shell_quote(std::string_view text);

// The `texts` rendered by shell_quote, joined by single spaces.
std::string shell_join(const std::vector<std::string>& texts);

// Whether `text` is ASCII without a special byte: then it is its own path
// text and its own shell word, and so is every piece of it but the empty
// one.
bool is_plain_word(std::string_view text);

// shell_quote(path_text(`path`)) as one owned string: how messages show a
// path or a typed word whose bytes may not be UTF-8.
std::string quoted_path(std::string_view path);

}  // namespace fyldra::present
