// The command line: its words read into the parsed record.
#include "cli/command_line.hpp"

#include <unistd.h>

#include <array>
#include <string_view>

#include "cli/options.hpp"
#include "cli/usage.hpp"
#include "present/utf8.hpp"
#include "sys/end_process.hpp"
#include "sys/out_stream.hpp"

namespace fyldra::cli {

namespace {

const OptionSpec* find_long(std::string_view name) {
  for (const OptionSpec& option : k_options) {
    if (!option.long_name.empty() && option.long_name == name) {
      return &option;
    }
  }
  return nullptr;
}

const OptionSpec* find_short(char letter) {
  for (const OptionSpec& option : k_options) {
    if (option.short_letter != 0 && option.short_letter == letter) {
      return &option;
    }
  }
  return nullptr;
}

// One occurrence of an option, kept for validation after all words.
struct Occurrence {
  const OptionSpec* option = nullptr;
  std::optional<std::string> value;
};

std::string_view drop_leading_equals(std::string_view value) {
  const std::size_t first = value.find_first_not_of('=');
  return first == std::string_view::npos ? std::string_view()
                                         : value.substr(first);
}

bool is_option_like(const std::string& word) {
  return word.size() > 1 && word[0] == '-';
}

// Why `text` is not a minimum size, as a usage error says it, or empty
// for a valid number.
std::string read_min_size(std::string_view text, std::uint64_t& value) {
  if (text.empty()) {
    return "cannot parse integer from empty string";
  }
  if (text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty()) {
      return "invalid digit found in string";
    }
  }
  std::uint64_t result = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return "invalid digit found in string";
    }
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (result > (UINT64_MAX - digit) / 10) {
      return "number too large to fit in target type";
    }
    result = result * 10 + digit;
  }
  value = result;
  return {};
}

ParseOutcome usage_error(UsageErrorKind kind, std::string subject,
                         std::string reason = {}, std::string suggestion = {}) {
  ParseOutcome outcome;
  outcome.kind = ParseKind::usage_error;
  outcome.error = UsageError{kind, std::move(subject), std::move(reason),
                             std::move(suggestion)};
  return outcome;
}

ParseOutcome validate(const std::vector<Occurrence>& occurrences,
                      std::vector<std::string> targets, std::uint8_t verbose,
                      std::uint8_t quiet) {
  ParseOutcome outcome;
  CLIArguments& args = outcome.arguments;
  args.verbose = verbose;
  args.quiet = quiet;
  args.targets = std::move(targets);
  std::array<bool, k_options.size()> seen{};
  for (const Occurrence& occurrence : occurrences) {
    const OptionSpec& option = *occurrence.option;
    const auto index = static_cast<std::size_t>(option.key);
    if (seen[index]) {
      return usage_error(UsageErrorKind::repeated, std::string(option.label));
    }
    seen[index] = true;
    if (option.takes_value && !occurrence.value) {
      return usage_error(UsageErrorKind::missing_value,
                         std::string(option.label));
    }
    switch (option.key) {
      case OptionKey::no_brace_output:
        args.no_brace_output = true;
        break;
      case OptionKey::dry_run:
        args.dry_run = true;
        break;
      case OptionKey::prompt:
        args.prompt = true;
        break;
      case OptionKey::min_size: {
        std::uint64_t value = 0;
        std::string reason = read_min_size(*occurrence.value, value);
        if (!reason.empty()) {
          return usage_error(UsageErrorKind::invalid_value,
                             std::string(option.label), std::move(reason));
        }
        args.min_size = value;
        break;
      }
      case OptionKey::separator:
        args.separator = occurrence.value;
        break;
      case OptionKey::argument_file:
        args.argument_file = occurrence.value;
        break;
      default:
        break;
    }
  }
  return outcome;
}

// The words as they are read, one at a time.
struct Reading {
  explicit Reading(const std::vector<std::string>& all) : words(all) {}

  const std::vector<std::string>& words;
  std::size_t index = 0;  // the word being read
  bool options_ended = false;
  std::vector<Occurrence> occurrences;
  std::vector<std::string> targets;
  std::uint8_t verbose = 0;
  std::uint8_t quiet = 0;

  // A value-taking option without an attached value takes the next word,
  // unless that word is itself option-like.
  std::optional<std::string> next_value() {
    if (index + 1 < words.size() && !is_option_like(words[index + 1])) {
      return words[++index];
    }
    return std::nullopt;
  }
};

// How an option was written: by its long name, or by its letter.
enum class Form { long_name, letter };

// Takes one occurrence of `option`, written in `word` in the form `form`
// and followed there by `attached` (after "=" for a long name; the rest of
// the group for a letter that takes a value). Returns the outcome when it
// ends the reading: help, version or a usage error.
std::optional<ParseOutcome> take(Reading& reading, const OptionSpec& option,
                                 Form form, const std::string& word,
                                 std::optional<std::string_view> attached) {
  switch (option.key) {
    case OptionKey::help:
    case OptionKey::version: {
      ParseOutcome outcome;
      outcome.kind =
          option.key == OptionKey::help ? ParseKind::help : ParseKind::version;
      return outcome;
    }
    case OptionKey::verbose:
      ++reading.verbose;
      break;
    case OptionKey::quiet:
      ++reading.quiet;
      break;
    default:
      break;
  }
  if (!option.takes_value) {
    if (form == Form::long_name && attached) {
      return usage_error(UsageErrorKind::unexpected_argument, word);
    }
    if (option.key != OptionKey::verbose && option.key != OptionKey::quiet) {
      reading.occurrences.push_back(Occurrence{&option, std::nullopt});
    }
    return std::nullopt;
  }
  Occurrence occurrence{&option, std::nullopt};
  occurrence.value = attached ? std::string(drop_leading_equals(*attached))
                              : reading.next_value();
  reading.occurrences.push_back(std::move(occurrence));
  return std::nullopt;
}

// Reads a word that starts with "--": a long name, perhaps with "=" and a
// value.
std::optional<ParseOutcome> read_long(Reading& reading,
                                      const std::string& word) {
  const std::string_view body = std::string_view(word).substr(2);
  const std::size_t equals = body.find('=');
  const std::string_view name = body.substr(0, equals);
  const OptionSpec* option = find_long(name);
  if (option == nullptr) {
    return usage_error(UsageErrorKind::unexpected_argument,
                       "--" + std::string(name), {}, suggest_long_option(name));
  }
  std::optional<std::string_view> attached;
  if (equals != std::string_view::npos) {
    attached = body.substr(equals + 1);
  }
  return take(reading, *option, Form::long_name, word, attached);
}

// Reads a group of letters after one dash; a letter that takes a value
// takes the rest of the group, or the next word.
std::optional<ParseOutcome> read_letters(Reading& reading,
                                         const std::string& word) {
  for (std::size_t pos = 1; pos < word.size();) {
    const std::size_t length = present::utf8_step(word, pos);
    const OptionSpec* option = length == 1 ? find_short(word[pos]) : nullptr;
    if (option == nullptr) {
      std::string letter = "-";
      letter.append(word, pos, length);
      return usage_error(UsageErrorKind::unexpected_argument,
                         std::move(letter));
    }
    pos += length;
    std::optional<std::string_view> attached;
    if (option->takes_value && pos < word.size()) {
      attached = std::string_view(word).substr(pos);
    }
    if (std::optional<ParseOutcome> ended =
            take(reading, *option, Form::letter, word, attached)) {
      return ended;
    }
    if (option->takes_value) {
      break;
    }
  }
  return std::nullopt;
}

}  // namespace

ParseOutcome parse_words(const std::vector<std::string>& words) {
  Reading reading(words);
  for (; reading.index < words.size(); ++reading.index) {
    const std::string& word = words[reading.index];
    if (reading.options_ended || !is_option_like(word)) {
      reading.targets.push_back(word);
      continue;
    }
    if (word == "--") {
      reading.options_ended = true;
      continue;
    }
    if (std::optional<ParseOutcome> ended = word.compare(0, 2, "--") == 0
                                                ? read_long(reading, word)
                                                : read_letters(reading, word)) {
      return std::move(*ended);
    }
  }
  return validate(reading.occurrences, std::move(reading.targets),
                  reading.verbose, reading.quiet);
}

CLIArguments parse_command_line(int argc, char** argv) {
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    words.emplace_back(argv[i]);
  }
  ParseOutcome outcome = parse_words(words);
  sys::OutStream& out = sys::standard_output();
  switch (outcome.kind) {
    case ParseKind::arguments:
      return std::move(outcome.arguments);
    case ParseKind::help:
      // A reader that went away has seen enough of the help.
      out.write(help_screen());
      sys::end_process(0, sys::OutputFailure::ignore);
    case ParseKind::version:
      out.write(version_line());
      sys::end_process(0);
    case ParseKind::usage_error:
      sys::write_stderr(usage_message(outcome.error, stderr_wants_colour()));
      sys::end_process(1);
  }
  sys::end_process(1);
}

}  // namespace fyldra::cli
