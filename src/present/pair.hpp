// The pair text: two paths in brace notation, or side by side.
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

// A path and whether it is a plain word (see `is_plain_word`), worked out
// once for a path that stands in many pairs.
struct KnownPath {
  std::string_view path;
  bool plain = false;
};

// `path` with what is known of it.
KnownPath known_path(std::string_view path);

// Pair texts of one first path with many second ones, as `format_pair`
// makes them; what the first path needs is worked out once. `first` must
// outlive the formatter.
class PairFormatter {
 public:
  PairFormatter(std::string_view first, BraceOutput output);

  // Appends the pair text of the first path and `second` to `out`.
  void append(std::string& out, const KnownPath& second) const;

 private:
  std::string_view m_first;
  BraceOutput m_output;
  bool m_first_plain;
};

}  // namespace fyldra::present
