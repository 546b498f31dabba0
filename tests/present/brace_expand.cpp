// Reads a pair text back into the two path texts it spells.
#include "present/brace_expand.hpp"

#include <cstddef>
#include <vector>

namespace fyldra::test {

namespace {

// One byte of a pair text and whether it stood inside double quotes.
struct Token {
  char byte;
  bool quoted;
};

// Removes the quotes but remembers for each byte whether it stood inside them, so a quoted brace
// is not taken for structure. Quotes may open and close several times within one text.
std::vector<Token> unquote(std::string_view text) {
  std::vector<Token> tokens;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') {
      quoted = !quoted;
    } else if (quoted && text[i] == '\\' && i + 1 < text.size()) {
      // The byte after the backslash is taken as it is, so \" does not end the quotes.
      tokens.push_back({text[++i], true});
    } else {
      tokens.push_back({text[i], quoted});
    }
  }
  return tokens;
}

std::string bytes(const std::vector<Token>& tokens, std::size_t from,
                  std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    out.push_back(tokens[i].byte);
  }
  return out;
}

std::string bytes(const std::vector<Token>& tokens) {
  return bytes(tokens, 0, tokens.size());
}

std::size_t find_unquoted(const std::vector<Token>& tokens, char c,
                          std::size_t from) {
  for (std::size_t i = from; i < tokens.size(); ++i) {
    if (!tokens[i].quoted && tokens[i].byte == c) {
      return i;
    }
  }
  // The size means not found, and a search started there returns it again.
  return tokens.size();
}

}  // namespace

std::optional<std::pair<std::string, std::string>> expand_pair(
    std::string_view text) {
  const std::vector<Token> tokens = unquote(text);
  const std::size_t open = find_unquoted(tokens, '{', 0);
  if (open == tokens.size()) {
    const std::size_t arrow = text.find(" <-> ");
    if (arrow == std::string_view::npos) {
      return std::nullopt;
    }
    // Each side is unquoted by itself, starting outside quotes; 5 is the length of the arrow with
    // its spaces.
    return std::pair{bytes(unquote(text.substr(0, arrow))),
                     bytes(unquote(text.substr(arrow + 5)))};
  }
  const std::size_t comma = find_unquoted(tokens, ',', open);
  const std::size_t close = find_unquoted(tokens, '}', comma);
  // A missing comma makes the search for the brace start at the end, so this one check covers
  // both.
  if (close == tokens.size()) {
    return std::nullopt;
  }
  const std::string prefix = bytes(tokens, 0, open);
  const std::string suffix = bytes(tokens, close + 1, tokens.size());
  // For /x/file{"",2} the first piece is empty, giving /x/file and /x/file2.
  return std::pair{prefix + bytes(tokens, open + 1, comma) + suffix,
                   prefix + bytes(tokens, comma + 1, close) + suffix};
}

}  // namespace fyldra::test
