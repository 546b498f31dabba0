#pragma once

#include <string>
#include <string_view>

namespace fyldra::present {

enum class BraceOutput { brace, plain };

// The pair text of `first` (the surviving file) and `second` (the replaced
// one): in brace notation the shared start and end are written once around
// "{first-part,second-part}"; two paths that share too little at both ends
// become "first <-> second"; plain output is "first  second". Every piece
// taken from a path is shell-quoted on its own; lengths count characters of
// the paths' text forms.
std::string format_pair(std::string_view first, std::string_view second,
                        BraceOutput output);

}  // namespace fyldra::present
