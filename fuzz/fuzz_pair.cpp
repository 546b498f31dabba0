// Two paths split at the first NUL: the brace form, with its quoting
// removed and its braces expanded, spells both path texts again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "present/pair.hpp"
#include "present/quote.hpp"

namespace {

struct Token {
  char byte;
  bool quoted;
};

std::vector<Token> unquote(std::string_view text) {
  std::vector<Token> tokens;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') {
      quoted = !quoted;
    } else if (quoted && text[i] == '\\' && i + 1 < text.size()) {
      tokens.push_back({text[++i], true});
    } else {
      tokens.push_back({text[i], quoted});
    }
  }
  return tokens;
}

std::string join(const std::vector<Token>& tokens, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    out.push_back(tokens[i].byte);
  }
  return out;
}

std::size_t find(const std::vector<Token>& tokens, char c, std::size_t from) {
  for (std::size_t i = from; i < tokens.size(); ++i) {
    if (!tokens[i].quoted && tokens[i].byte == c) {
      return i;
    }
  }
  return tokens.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = input.find('\0');
  if (cut == std::string_view::npos) {
    return 0;
  }
  const std::string_view first = input.substr(0, cut);
  const std::string_view second = input.substr(cut + 1);
  (void)fyldra::present::format_pair(first, second, fyldra::present::BraceOutput::plain);
  const std::string text =
      fyldra::present::format_pair(first, second, fyldra::present::BraceOutput::brace);
  // Braces, commas and the arrow inside a path are not quoted, so the
  // expansion is only unambiguous without them.
  if (input.find_first_of("{},<") != std::string_view::npos) {
    return 0;
  }
  const std::string t1 = fyldra::present::path_text(first).str();
  const std::string t2 = fyldra::present::path_text(second).str();
  const std::vector<Token> tokens = unquote(text);
  const std::size_t open = find(tokens, '{', 0);
  std::string one;
  std::string two;
  if (open == tokens.size()) {
    const std::size_t arrow = text.find(" <-> ");
    if (arrow == std::string::npos) {
      std::abort();
    }
    const auto left = unquote(std::string_view(text).substr(0, arrow));
    const auto right = unquote(std::string_view(text).substr(arrow + 5));
    one = join(left, 0, left.size());
    two = join(right, 0, right.size());
  } else {
    const std::size_t comma = find(tokens, ',', open);
    const std::size_t close = find(tokens, '}', comma);
    if (close == tokens.size()) {
      std::abort();
    }
    const std::string prefix = join(tokens, 0, open);
    const std::string suffix = join(tokens, close + 1, tokens.size());
    one = prefix + join(tokens, open + 1, comma) + suffix;
    two = prefix + join(tokens, comma + 1, close) + suffix;
  }
  if (one != t1 || two != t2) {
    std::abort();
  }
  return 0;
}
