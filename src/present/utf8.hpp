// UTF-8 sequences: how long each is, and whether a text is well formed.
#pragma once

#include <cstddef>
#include <string_view>

namespace fyldra::present {

// Looks at the UTF-8 sequence that starts at `text[pos]`. Returns its
// length in bytes when it is well formed; otherwise returns 0 and sets
// `bad_length` to the length of the maximal ill-formed subpart there
// (at least 1), which one replacement character stands for.
std::size_t utf8_sequence(std::string_view text, std::size_t pos,
                          std::size_t& bad_length);

// The length in bytes of what stands at `text[pos]`: a well-formed
// sequence, or the maximal ill-formed subpart there (which one replacement
// character stands for). At least 1 while `pos` is inside `text`.
std::size_t utf8_step(std::string_view text, std::size_t pos);

// Whether `text` is well-formed UTF-8 from end to end.
bool is_valid_utf8(std::string_view text);

}  // namespace fyldra::present
