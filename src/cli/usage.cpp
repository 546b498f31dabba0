// The help screen, the version line and the messages of usage errors.
#include "cli/usage.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#include "cli/options.hpp"
#include "present/quote.hpp"
#include "present/utf8.hpp"

namespace fyldra::cli {

namespace {

// Supplies the fixed help and version texts and builds the message for a usage error. For an
// unknown long option, suggest_long_option scores the typed name against the option table with
// jaro_winkler, which compares whole characters cut by split_chars. The result travels in the
// UsageError to usage_message, which adds the hint only when it is not empty. Colour is decided by
// the caller, for which stderr_wants_colour inspects the terminal.
constexpr std::string_view k_help =
    "fyldra 0.1.0\n"
    "Hardlink duplicate files recursively\n"
    "\n"
    "USAGE:\n"
    "    fyldra [OPTION]... TARGET... [';' TARGET...]\n"
    "\n"
    "FLAGS:\n"
    "        --dry-run            Perform no operations on the filesystem\n"
    "    -h, --help               Prints help information\n"
    "        --no-brace-output    Disable brace notation for output\n"
    "                               Ex: /home/user/{dir,backup}/file\n"
    "    -i                       Prompt once before operating\n"
    "                             Never occurs if no targets are provided\n"
    "    -q, --quiet              Decrease verbosity\n"
    "    -V, --version            Prints version information\n"
    "    -v, --verbose            Increase verbosity\n"
    "\n"
    "OPTIONS:\n"
    "        --argument-file <FILE>     File to source arguments from (can be "
    "'-' for stdin)\n"
    "    -m, --min-size <VALUE>         Minimum file size to be considered for "
    "hardlinking\n"
    "                                   Never goes below 1 (the default)\n"
    "    -s, --separator <SEPARATOR>    Separator between sets of targets "
    "(default: ';')\n"
    "\n"
    "ARGS:\n"
    "    <TARGET>...    Target files and directories (recursive)\n"
    "                   Each SEPARATOR denotes a new set of targets\n"
    "                     Each set of targets are separate from all other "
    "sets\n"
    "                     All targets must be on the same device\n"
    "                   All symlinks are ignored\n"
    "                   '-' is not treated as special\n";

// Ends in a space because usage_message appends "--help" separately, so that it can be coloured.
constexpr std::string_view k_usage_tail =
    "\n"
    "USAGE:\n"
    "    fyldra [OPTION]... TARGET... [';' TARGET...]\n"
    "\n"
    "For more information try ";

// Terminal escape sequences; each coloured piece is closed by k_reset so that the colour does not
// run into the following text.
constexpr std::string_view k_red_bold = "\x1b[1;31m";
constexpr std::string_view k_yellow = "\x1b[33m";
constexpr std::string_view k_green = "\x1b[32m";
constexpr std::string_view k_reset = "\x1b[0m";

// The pieces are views into `text`, which must outlive them. A multi-byte character becomes one
// piece, so it counts as one difference, not several.
std::vector<std::string_view> split_chars(std::string_view text) {
  std::vector<std::string_view> chars;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t length = present::utf8_step(text, pos);
    chars.push_back(text.substr(pos, length));
    pos += length;
  }
  return chars;
}

// Jaro similarity, from 0 for nothing in common to 1 for equal. For "verison" and "version" all 7
// characters match and 2 are out of order, which is 1 transposition: (7/7 + 7/7 + 6/7) / 3, about
// 0.952.
double jaro(const std::vector<std::string_view>& a,
            const std::vector<std::string_view>& b) {
  if (a.empty() && b.empty()) {
    return 1.0;
  }
  if (a.empty() || b.empty()) {
    return 0.0;
  }
  const std::size_t longer = std::max(a.size(), b.size());
  // How far apart two equal characters may stand and still match: 2 for a longer length of 7.
  // Lengths below 2 are handled apart because the unsigned subtraction would wrap.
  const std::size_t window = longer / 2 == 0 ? 0 : longer / 2 - 1;
  std::vector<bool> a_matched(a.size(), false);
  std::vector<bool> b_matched(b.size(), false);
  std::size_t matches = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::size_t low = i > window ? i - window : 0;
    // The subtraction relies on `b` being non-empty, which the early returns ensure. When `a` is
    // much longer, low can pass high and the inner loop does not run.
    const std::size_t high = std::min(b.size() - 1, i + window);
    for (std::size_t j = low; j <= high; ++j) {
      // Each character of `b` is used at most once, so repeated letters in `a` cannot all match
      // the same one.
      if (!b_matched[j] && a[i] == b[j]) {
        a_matched[i] = true;
        b_matched[j] = true;
        ++matches;
        break;
      }
    }
  }
  // Also keeps the last term below from dividing by zero.
  if (matches == 0) {
    return 0.0;
  }
  std::size_t out_of_order = 0;
  std::size_t j = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!a_matched[i]) {
      continue;
    }
    // Stays within `b` because both sides have the same number of matched characters: the k-th
    // match in `a` is compared with the k-th in `b`.
    while (!b_matched[j]) {
      ++j;
    }
    if (a[i] != b[j]) {
      ++out_of_order;
    }
    ++j;
  }
  const auto m = static_cast<double>(matches);
  const double transpositions = static_cast<double>(out_of_order) / 2.0;
  return (m / static_cast<double>(a.size()) +
          m / static_cast<double>(b.size()) + (m - transpositions) / m) /
         3.0;
}

void append_coloured(std::string& out, std::string_view piece,
                     std::string_view colour, bool enabled) {
  if (enabled) {
    out.append(colour);
  }
  out.append(piece);
  if (enabled) {
    out.append(k_reset);
  }
}

}  // namespace

std::string_view help_screen() {
  return k_help;
}

std::string_view version_line() {
  return "fyldra 0.1.0\n";
}

// Raises the Jaro score by a tenth of its distance from 1 for each leading character in common.
// "verison" and "version" share "ver", so about 0.952 becomes 0.952 + 0.3 * 0.048, about 0.967.
double jaro_winkler(std::string_view a, std::string_view b) {
  const auto a_chars = split_chars(a);
  const auto b_chars = split_chars(b);
  const double similarity = jaro(a_chars, b_chars);
  std::size_t prefix = 0;
  while (prefix < a_chars.size() && prefix < b_chars.size() &&
         a_chars[prefix] == b_chars[prefix]) {
    ++prefix;
  }
  const double score =
      similarity + 0.1 * static_cast<double>(prefix) * (1.0 - similarity);
  // The prefix length has no limit here: with more than ten shared characters the bonus exceeds
  // the remaining distance, and the sum would pass 1.
  return std::min(score, 1.0);
}

std::string suggest_long_option(std::string_view typed) {
  std::string_view best;
  // A name must score above 0.8 to be suggested; otherwise the result is empty. The strict
  // comparison below keeps the earlier table entry on a tie.
  double best_score = 0.8;
  for (const OptionSpec& option : k_options) {
    if (option.long_name.empty()) {
      continue;
    }
    const double score = jaro_winkler(typed, option.long_name);
    if (score > best_score) {
      best_score = score;
      best = option.long_name;
    }
  }
  return std::string(best);
}

std::string usage_message(const UsageError& error, bool colour) {
  std::string out;
  append_coloured(out, "error:", k_red_bold, colour);
  // The subject can hold arbitrary bytes from the command line, so it is made valid UTF-8 before
  // it is put in the message.
  const std::string subject = present::path_text(error.subject).str();
  switch (error.kind) {
    case UsageErrorKind::unexpected_argument:
      out.append(" Found argument '");
      append_coloured(out, subject, k_yellow, colour);
      out.append("' which wasn't expected, or isn't valid in this context\n");
      if (!error.suggestion.empty()) {
        out.append("\tDid you mean ");
        append_coloured(out, "--", k_green, colour);
        append_coloured(out, error.suggestion, k_green, colour);
        out.append("?\n");
      }
      break;
    case UsageErrorKind::missing_value:
      out.append(" The argument '");
      append_coloured(out, subject, k_yellow, colour);
      out.append("' requires a value but none was supplied\n");
      break;
    case UsageErrorKind::invalid_value:
      out.append(" Invalid value for '");
      append_coloured(out, subject, k_yellow, colour);
      out.append("': ");
      out.append(error.reason);
      out.append("\n");
      // Returns early: an invalid value gets its reason but no usage text or pointer to the help.
      return out;
    case UsageErrorKind::repeated:
      out.append(" The argument '");
      append_coloured(out, subject, k_yellow, colour);
      out.append(
          "' was provided more than once, but cannot be used multiple "
          "times\n");
      break;
  }
  out.append(k_usage_tail);
  append_coloured(out, "--help", k_green, colour);
  out.append("\n");
  return out;
}

// An unset TERM still allows colour on a terminal; only the exact value "dumb" turns it off.
// Output sent to a file or pipe gets none.
bool stderr_wants_colour() {
  if (::isatty(STDERR_FILENO) != 1) {
    return false;
  }
  const char* term = std::getenv("TERM");
  return term == nullptr || std::string_view(term) != "dumb";
}

}  // namespace fyldra::cli
