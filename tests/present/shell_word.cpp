// Reads a quoted text back as a POSIX shell reads one word.
#include "present/shell_word.hpp"

namespace fyldra::test {

// Walks the text once with a flag for being inside double quotes, collecting the bytes kept and
// giving up at the first that is special where it stands.
std::optional<std::string> read_shell_word(std::string_view text) {
  constexpr std::string_view k_unquoted_special = " \t\n|&;<>()$`\\\"'*?[#~";
  std::string word;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!quoted) {
      if (c == '"') {
        quoted = true;
      } else if (k_unquoted_special.find(c) != std::string_view::npos) {
        return std::nullopt;
      } else {
        word.push_back(c);
      }
      continue;
    }
    if (c == '"') {
      // A closing quote does not end the word: a"b c"d reads as ab cd.
      quoted = false;
    } else if (c == '$' || c == '`') {
      return std::nullopt;
    } else if (c == '\\' && i + 1 < text.size() &&
               std::string_view("$`\"\\\n").find(text[i + 1]) !=
                   std::string_view::npos) {
      // Steps past the escaped byte, so an escaped quote is not taken as the closing one.
      word.push_back(text[++i]);
    } else {
      word.push_back(c);
    }
  }
  if (quoted) {
    return std::nullopt;
  }
  return word;
}

}  // namespace fyldra::test
