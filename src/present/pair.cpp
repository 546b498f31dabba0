// The pair text: two paths in brace notation, or side by side.
#include "present/pair.hpp"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "present/quote.hpp"
#include "present/utf8.hpp"

namespace fyldra::present {

namespace {

// A shared part counts only from this many characters on.
constexpr std::size_t k_min_shared = 3;

bool is_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      return false;
    }
  }
  return true;
}

// A text addressed by character. ASCII text, the usual case, needs no
// table: its characters are its bytes.
class CharText {
 public:
  explicit CharText(std::string_view text) : m_text(text) {
    if (is_ascii(text)) {
      return;
    }
    m_starts.reserve(text.size() + 1);
    std::size_t pos = 0;
    while (pos < text.size()) {
      m_starts.push_back(pos);
      pos += utf8_step(text, pos);
    }
    m_starts.push_back(text.size());
  }

  std::string_view text() const { return m_text; }
  std::size_t length() const {
    return m_starts.empty() ? m_text.size() : m_starts.size() - 1;
  }
  std::string_view chars(std::size_t from, std::size_t to) const {
    if (m_starts.empty()) {
      return m_text.substr(from, to - from);
    }
    return m_text.substr(m_starts[from], m_starts[to] - m_starts[from]);
  }
  std::string_view at(std::size_t index) const {
    return chars(index, index + 1);
  }

 private:
  std::string_view m_text;
  std::vector<std::size_t> m_starts;
};

// The shape of a pair text from the shared prefix and suffix lengths: the
// arrow form, or braces after `from` characters of shared start and before
// `cut` characters of shared end (0: that part is not written).
struct Shape {
  bool arrow = false;
  std::size_t from = 0;
  std::size_t cut = 0;
};

Shape choose_shape(std::size_t prefix, std::size_t suffix,
                   std::size_t shorter) {
  // Where the written prefix and suffix would share characters of one path,
  // the suffix gives way, so every alternative still spells its own path.
  if (prefix >= k_min_shared && prefix + suffix > shorter) {
    suffix = shorter - prefix;
  }
  Shape shape;
  shape.from = prefix >= k_min_shared ? prefix : 0;
  shape.cut = suffix >= k_min_shared ? suffix : 0;
  shape.arrow = shape.from == 0 && shape.cut == 0;
  return shape;
}

void append_quoted(std::string& out, std::string_view piece) {
  out.append(shell_quote(piece).view());
}

// Appends `pieces` to `out`, growing it once: a report is mostly these
// lines, and a growth check per piece cost more than their bytes.
void append_pieces(std::string& out,
                   std::initializer_list<std::string_view> pieces) {
  std::size_t length = 0;
  for (const std::string_view piece : pieces) {
    length += piece.size();
  }
  const std::size_t at = out.size();
  out.resize(at + length);
  char* write = out.data() + at;
  for (const std::string_view piece : pieces) {
    std::memcpy(write, piece.data(), piece.size());
    write += piece.size();
  }
}

// The pair text of two plain words (see is_plain_word): every piece is its
// own shell word, and characters are bytes.
void append_plain_pair(std::string& out, std::string_view t1,
                       std::string_view t2, BraceOutput output) {
  if (output == BraceOutput::plain) {
    append_pieces(out, {t1, "  ", t2});
    return;
  }
  const std::size_t shorter = std::min(t1.size(), t2.size());
  const std::size_t prefix = static_cast<std::size_t>(
      std::mismatch(t1.begin(),
                    t1.begin() + static_cast<std::ptrdiff_t>(shorter),
                    t2.begin())
          .first -
      t1.begin());
  const std::size_t suffix = static_cast<std::size_t>(
      std::mismatch(t1.rbegin(),
                    t1.rbegin() + static_cast<std::ptrdiff_t>(shorter),
                    t2.rbegin())
          .first -
      t1.rbegin());
  const Shape shape = choose_shape(prefix, suffix, shorter);
  if (shape.arrow) {
    append_pieces(out, {t1, " <-> ", t2});
    return;
  }
  const std::size_t from = shape.from;
  const std::size_t cut = shape.cut;
  // An empty alternative is written as a pair of quotes.
  const auto piece = [](std::string_view text) {
    return text.empty() ? std::string_view("\"\"") : text;
  };
  append_pieces(out, {t1.substr(0, from), "{",
                      piece(t1.substr(from, t1.size() - cut - from)), ",",
                      piece(t2.substr(from, t2.size() - cut - from)), "}",
                      t1.substr(t1.size() - cut)});
}

// The pair text of any two paths.
std::string format_any_pair(std::string_view first, std::string_view second,
                            BraceOutput output) {
  const Text text1 = path_text(first);
  const Text text2 = path_text(second);
  std::string out;
  if (output == BraceOutput::plain) {
    append_quoted(out, text1.view());
    out.append("  ");
    append_quoted(out, text2.view());
    return out;
  }
  const CharText t1(text1.view());
  const CharText t2(text2.view());
  const std::size_t l1 = t1.length();
  const std::size_t l2 = t2.length();
  const std::size_t shorter = std::min(l1, l2);

  std::size_t prefix = 0;
  while (prefix < shorter && t1.at(prefix) == t2.at(prefix)) {
    ++prefix;
  }
  std::size_t suffix = 0;
  while (suffix < shorter && t1.at(l1 - 1 - suffix) == t2.at(l2 - 1 - suffix)) {
    ++suffix;
  }
  const Shape shape = choose_shape(prefix, suffix, shorter);
  if (shape.arrow) {
    append_quoted(out, t1.text());
    out.append(" <-> ");
    append_quoted(out, t2.text());
    return out;
  }
  const std::size_t from = shape.from;
  const std::size_t cut = shape.cut;
  if (from > 0) {
    append_quoted(out, t1.chars(0, from));
  }
  out.push_back('{');
  append_quoted(out, t1.chars(from, l1 - cut));
  out.push_back(',');
  append_quoted(out, t2.chars(from, l2 - cut));
  out.push_back('}');
  if (cut > 0) {
    append_quoted(out, t1.chars(l1 - cut, l1));
  }
  return out;
}

}  // namespace

std::string format_pair(std::string_view first, std::string_view second,
                        BraceOutput output) {
  std::string out;
  PairFormatter(first, output).append(out, known_path(second));
  return out;
}

KnownPath known_path(std::string_view path) {
  return KnownPath{path, is_plain_word(path)};
}

PairFormatter::PairFormatter(std::string_view first, BraceOutput output)
    : m_first(first), m_output(output), m_first_plain(is_plain_word(first)) {}

void PairFormatter::append(std::string& out, const KnownPath& second) const {
  if (m_first_plain && second.plain) {
    append_plain_pair(out, m_first, second.path, m_output);
  } else {
    out.append(format_any_pair(m_first, second.path, m_output));
  }
}

}  // namespace fyldra::present
