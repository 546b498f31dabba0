// Path text and shell quoting, byte for byte.
#include "present/quote.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "present/shell_word.hpp"

namespace fyldra::present {
namespace {

// Checks shell_quote, shell_join and path_text by exact bytes, as the texts may hold NUL, control
// bytes or invalid UTF-8. Tables fix the result for chosen inputs, while a random test passes what
// shell_quote returns through read_shell_word and expects the input back. Both shell_quote and
// path_text return a Text that views its input when nothing had to change, so the input must
// outlive it.
TEST(ShellQuote, Table) {
  struct Row {
    // A std::string, not a C string, so that the row with a NUL keeps all three of its bytes.
    std::string input;
    std::string expected;
    const char* why;
  };
  // The literals with \x7F are split before the b because b is a hex digit and would otherwise be
  // taken into the escape.
  const Row rows[] = {
      {"", "\"\"", "empty text"},
      {"abc", "abc", "plain"},
      {"/usr/lib/x.so", "/usr/lib/x.so", "path punctuation"},
      {"na\xC3\xAFve", "na\xC3\xAFve", "multi-byte character"},
      {"-n", "-n", "minus"},
      {"a,b", "a,b", "comma"},
      {"{a,b}", "{a,b}", "braces"},
      {"a]b", "a]b", "right bracket"},
      {"f!", "f!", "exclamation mark"},
      {"a b", "\"a b\"", "space"},
      {"it's", "\"it's\"", "apostrophe without escape"},
      {"a\"b", "\"a\\\"b\"", "double quote escaped"},
      {"$HOME", "\"\\$HOME\"", "dollar escaped"},
      {"C:\\x", "\"C:\\\\x\"", "backslash escaped"},
      {"`x`", "\"\\`x\\`\"", "backquote escaped"},
      {"50%", "\"50%\"", "percent"},
      {"x=1", "\"x=1\"", "equals"},
      {"~user", "\"~user\"", "tilde"},
      {"a[b", "\"a[b\"", "left bracket"},
      {"a\nb", "\"a\nb\"", "raw line feed inside quotes"},
      {"a\tb\r", "\"a\tb\r\"", "tab and carriage return raw"},
      {"a\x07\x0B\x0C\x7F"
       "b",
       "a\x07\x0B\x0C\x7F"
       "b",
       "other control bytes are ordinary"},
      {std::string("a\0b", 3), std::string("a\0b", 3), "NUL is ordinary"},
      {"#;&|<>()*?", "\"#;&|<>()*?\"", "the rest of the special bytes"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(shell_quote(row.input).view(), row.expected);
  }
}

TEST(ShellQuote, UnchangedInputIsNotCopied) {
  const std::string input = "/srv/photos/a.jpg";
  const Text quoted = shell_quote(input);
  EXPECT_FALSE(quoted.is_owned());
  // Equal pointers show that the view is the caller's own buffer; comparing the text would also
  // pass for a copy.
  EXPECT_EQ(quoted.view().data(), input.data());
  const Text text = path_text(input);
  EXPECT_FALSE(text.is_owned());
  EXPECT_EQ(text.view().data(), input.data());
}

// A shell reads every quoted text back as the one word it was, and no
// more is quoted or escaped than the rules say.
TEST(ShellQuote, RandomBytesReadBackAsOneWord) {
  // The fixed seed gives the same inputs in each run, so a failing round can be repeated.
  std::mt19937 random(12345);
  for (int round = 0; round < 5000; ++round) {
    // Lengths run from 0 to 11, so the empty word comes up too.
    std::string input(random() % 12, '\0');
    for (char& c : input) {
      c = static_cast<char>(random() % 256);
    }
    SCOPED_TRACE(::testing::PrintToString(input));
    const Text quoted = shell_quote(input);
    EXPECT_EQ(test::read_shell_word(quoted.view()), input);
    // A text that is not owned is the input itself, with no added quotes or backslashes to count.
    if (input.empty() || !quoted.is_owned()) {
      continue;
    }
    std::size_t escaped = 0;
    for (const char c : input) {
      escaped += (c == '"' || c == '$' || c == '\\' || c == '`') ? 1 : 0;
    }
    // Two quotes and one backslash for each escaped byte: $HOME has 5 bytes and becomes 5 + 2 + 1
    // = 8.
    EXPECT_EQ(quoted.view().size(), input.size() + 2 + escaped);
  }
}

TEST(ShellJoin, QuotesEachAndJoinsWithOneSpace) {
  // The empty word must appear as a pair of quotes, or the shell would see two arguments instead
  // of three.
  EXPECT_EQ(shell_join({"ls", "a b", ""}), "ls \"a b\" \"\"");
  EXPECT_EQ(shell_join({}), "");
}

TEST(PathText, Table) {
  struct Row {
    std::string input;
    std::string expected;
    const char* why;
  };
  // U+FFFD, the replacement character, in UTF-8.
  const std::string r = "\xEF\xBF\xBD";
  // One replacement stands for the longest start of a sequence that could still have become valid.
  // E2 82 before x is such a start and gives one, but ED cannot be followed by A0, so ED, A0 and
  // 80 are replaced one by one and give three.
  const Row rows[] = {
      {"/d/\xFF"
       "1",
       "/d/" + r + "1", "byte that cannot begin a sequence"},
      {"/d/\xE2\x82x", "/d/" + r + "x", "three-byte sequence cut short"},
      {"\xC0\xAF", r + r, "overlong lead byte C0"},
      {"\xED\xA0\x80", r + r + r, "surrogate: ED limits the second byte"},
      {"\xE0\x80\x80", r + r + r, "E0 needs A0..BF second"},
      {"\xE0\xA0\x80", "\xE0\xA0\x80", "smallest valid E0 sequence"},
      {"\xF0\x8F\xBF\xBF", r + r + r + r, "F0 needs 90..BF second"},
      {"\xF4\x90\x80\x80", r + r + r + r, "F4 needs 80..8F second"},
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF", "largest code point"},
      {"\xF0\x9F\x98", r, "four-byte sequence cut at the end"},
      {"\xF5\x80", r + r, "F5 cannot begin"},
      {"a\x80\x80z", "a" + r + r + "z", "lone continuation bytes"},
      {"\xC3", r, "lead byte at the end"},
      {"m\xC3\xBCsik\n", "m\xC3\xBCsik\n", "valid text with a line feed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(path_text(row.input).view(), row.expected);
  }
}

}  // namespace
}  // namespace fyldra::present
