// shell_quote: a shell reads the quoted text back as the input, one word,
// and no more is escaped than the rules say; path_text: identity on valid
// UTF-8 and valid UTF-8 out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "present/quote.hpp"
#include "present/shell_word.hpp"
#include "present/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const fyldra::present::Text quoted = fyldra::present::shell_quote(input);
  if (fyldra::test::read_shell_word(quoted.view()) != input) {
    std::abort();
  }
  if (quoted.is_owned() && !input.empty()) {
    std::size_t escaped = 0;
    for (const char c : input) {
      escaped += (c == '"' || c == '$' || c == '\\' || c == '`') ? 1 : 0;
    }
    if (quoted.view().size() != input.size() + 2 + escaped) {
      std::abort();
    }
  }
  const fyldra::present::Text text = fyldra::present::path_text(input);
  if (!fyldra::present::is_valid_utf8(text.view())) {
    std::abort();
  }
  if (fyldra::present::is_valid_utf8(input) &&
      (text.is_owned() || text.view() != input)) {
    std::abort();
  }
  return 0;
}
