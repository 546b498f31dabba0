// Two paths split at the first NUL: the brace form, with its quoting
// removed and its braces expanded, spells both path texts again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "present/brace_expand.hpp"
#include "present/pair.hpp"
#include "present/quote.hpp"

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
  const auto paths = fyldra::test::expand_pair(text);
  if (!paths || paths->first != fyldra::present::path_text(first).str() ||
      paths->second != fyldra::present::path_text(second).str()) {
    std::abort();
  }
  return 0;
}
