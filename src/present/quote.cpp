// Paths and words as the user sees them: path text and shell quoting.
#include "present/quote.hpp"

#include <array>

#include "present/utf8.hpp"

namespace fyldra::present {

namespace {

constexpr std::string_view k_replacement = "\xEF\xBF\xBD";

constexpr std::array<bool, 256> make_special_table() {
  std::array<bool, 256> table{};
  for (const unsigned char byte :
       std::string_view("\t\n\r \"#$%&'()*;<=>?[\\`|~")) {
    table[byte] = true;
  }
  return table;
}

constexpr std::array<bool, 256> k_special = make_special_table();

// Only the ASCII half is filled in, so a byte from 0x80 on is neither special nor plain:
// shell_quote leaves such text unquoted, but is_plain_word rejects it, which lets the plain pair
// code treat characters as bytes.
constexpr std::array<bool, 256> make_plain_table() {
  std::array<bool, 256> table{};
  for (std::size_t byte = 0; byte < 0x80; ++byte) {
    table[byte] = !k_special[byte];
  }
  return table;
}

constexpr std::array<bool, 256> k_plain = make_plain_table();

bool needs_backslash(unsigned char byte) {
  return byte == '"' || byte == '$' || byte == '\\' || byte == '`';
}

}  // namespace

// The empty text counts as plain, so code that cuts pieces from a plain word has to write an empty
// piece as quotes itself.
bool is_plain_word(std::string_view text) {
  bool plain = true;
  for (const char c : text) {
    plain = plain && k_plain[static_cast<unsigned char>(c)];
  }
  return plain;
}

Text path_text(std::string_view path) {
  if (is_valid_utf8(path)) {
    return Text::borrowed(path);
  }
  std::string repaired;
  // The spare 8 bytes are only an estimate: a lone bad byte grows by two, so more than four of
  // them can make the string reallocate.
  repaired.reserve(path.size() + 8);
  std::size_t pos = 0;
  while (pos < path.size()) {
    std::size_t bad = 0;
    const std::size_t length = utf8_sequence(path, pos, bad);
    if (length == 0) {
      repaired.append(k_replacement);
      // bad is at least 1, so the loop moves on; E2 82 before an "x" is skipped as one step and
      // leaves one replacement character.
      pos += bad;
    } else {
      repaired.append(path.substr(pos, length));
      pos += length;
    }
  }
  return Text::owned(std::move(repaired));
}

Text shell_quote(std::string_view text) {
  if (text.empty()) {
    return Text::borrowed("\"\"");
  }
  // Counting the escapes first gives the exact final size: a$b c has 5 bytes, plus 2 quotes and 1
  // backslash, makes 8. Every byte that needs a backslash is also in k_special, so the early
  // return below cannot let one through.
  std::size_t escapes = 0;
  bool special = false;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    special = special || k_special[byte];
    escapes += needs_backslash(byte) ? 1 : 0;
  }
  if (!special) {
    return Text::borrowed(text);
  }
  std::string quoted;
  quoted.reserve(text.size() + 2 + escapes);
  quoted.push_back('"');
  for (const char c : text) {
    if (needs_backslash(static_cast<unsigned char>(c))) {
      quoted.push_back('\\');
    }
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return Text::owned(std::move(quoted));
}

std::string shell_join(const std::vector<std::string>& texts) {
  std::string joined;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) {
      joined.push_back(' ');
    }
    joined.append(shell_quote(texts[i]).view());
  }
  return joined;
}

std::string quoted_path(std::string_view path) {
  // This must stay a named local: shell_quote may return a view into it, and str() copies the
  // bytes before it goes away.
  const Text text = path_text(path);
  return shell_quote(text.view()).str();
}

}  // namespace fyldra::present
