// The command line: its words read into the parsed record.
#include "cli/command_line.hpp"

#include <unistd.h>

#include <array>
#include <string_view>

#include "cli/usage.hpp"
#include "present/utf8.hpp"
#include "sys/end_process.hpp"
#include "sys/out_stream.hpp"

namespace fyldra::cli {

namespace {

enum class Key {
  verbose,
  quiet,
  no_brace_output,
  dry_run,
  prompt,
  min_size,
  separator,
  argument_file,
  help,
  version,
};

struct OptionSpec {
  Key key;
  char short_letter;           // 0 when there is none
  std::string_view long_name;  // empty when there is none
  bool takes_value;
  std::string_view label;  // how usage errors name it
};

constexpr std::array<OptionSpec, 10> k_options = {{
    {Key::verbose, 'v', "verbose", false, "--verbose"},
    {Key::quiet, 'q', "quiet", false, "--quiet"},
    {Key::no_brace_output, 0, "no-brace-output", false, "--no-brace-output"},
    {Key::dry_run, 0, "dry-run", false, "--dry-run"},
    {Key::prompt, 'i', "", false, "-i"},
    {Key::min_size, 'm', "min-size", true, "--min-size <VALUE>"},
    {Key::separator, 's', "separator", true, "--separator <SEPARATOR>"},
    {Key::argument_file, 0, "argument-file", true, "--argument-file <FILE>"},
    {Key::help, 'h', "help", false, "--help"},
    {Key::version, 'V', "version", false, "--version"},
}};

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

// The number reader's failure text, or empty for a valid number.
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
      case Key::no_brace_output:
        args.no_brace_output = true;
        break;
      case Key::dry_run:
        args.dry_run = true;
        break;
      case Key::prompt:
        args.prompt = true;
        break;
      case Key::min_size: {
        std::uint64_t value = 0;
        std::string reason = read_min_size(*occurrence.value, value);
        if (!reason.empty()) {
          return usage_error(UsageErrorKind::invalid_value,
                             std::string(option.label), std::move(reason));
        }
        args.min_size = value;
        break;
      }
      case Key::separator:
        args.separator = occurrence.value;
        break;
      case Key::argument_file:
        args.argument_file = occurrence.value;
        break;
      default:
        break;
    }
  }
  return outcome;
}

}  // namespace

ParseOutcome parse_words(const std::vector<std::string>& words) {
  std::vector<Occurrence> occurrences;
  std::vector<std::string> targets;
  std::uint8_t verbose = 0;
  std::uint8_t quiet = 0;
  bool options_ended = false;

  // Applies a recognised option; returns the outcome when it acts at once.
  auto take = [&](const OptionSpec& option) -> std::optional<ParseKind> {
    switch (option.key) {
      case Key::help:
        return ParseKind::help;
      case Key::version:
        return ParseKind::version;
      case Key::verbose:
        ++verbose;
        break;
      case Key::quiet:
        ++quiet;
        break;
      default:
        break;
    }
    return std::nullopt;
  };
  auto immediate = [](ParseKind kind) {
    ParseOutcome outcome;
    outcome.kind = kind;
    return outcome;
  };

  for (std::size_t index = 0; index < words.size(); ++index) {
    const std::string& word = words[index];
    if (options_ended || !is_option_like(word)) {
      targets.push_back(word);
      continue;
    }
    if (word == "--") {
      options_ended = true;
      continue;
    }
    // A value-taking option without an attached value takes the next word,
    // unless that word is itself option-like.
    auto next_value = [&]() -> std::optional<std::string> {
      if (index + 1 < words.size() && !is_option_like(words[index + 1])) {
        ++index;
        return words[index];
      }
      return std::nullopt;
    };
    if (word.compare(0, 2, "--") == 0) {
      const std::string_view body = std::string_view(word).substr(2);
      const std::size_t equals = body.find('=');
      const std::string_view name = body.substr(0, equals);
      const OptionSpec* option = find_long(name);
      if (option == nullptr) {
        return usage_error(UsageErrorKind::unexpected_argument,
                           "--" + std::string(name), {},
                           suggest_long_option(name));
      }
      if (auto kind = take(*option)) {
        return immediate(*kind);
      }
      if (!option->takes_value) {
        if (equals != std::string_view::npos) {
          return usage_error(UsageErrorKind::unexpected_argument, word);
        }
        if (option->key != Key::verbose && option->key != Key::quiet) {
          occurrences.push_back(Occurrence{option, std::nullopt});
        }
        continue;
      }
      Occurrence occurrence{option, std::nullopt};
      if (equals != std::string_view::npos) {
        occurrence.value =
            std::string(drop_leading_equals(body.substr(equals + 1)));
      } else {
        occurrence.value = next_value();
      }
      occurrences.push_back(std::move(occurrence));
      continue;
    }
    // A group of short letters.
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
      if (auto kind = take(*option)) {
        return immediate(*kind);
      }
      if (!option->takes_value) {
        if (option->key != Key::verbose && option->key != Key::quiet) {
          occurrences.push_back(Occurrence{option, std::nullopt});
        }
        continue;
      }
      Occurrence occurrence{option, std::nullopt};
      if (pos < word.size()) {
        occurrence.value = std::string(
            drop_leading_equals(std::string_view(word).substr(pos)));
      } else {
        occurrence.value = next_value();
      }
      occurrences.push_back(std::move(occurrence));
      break;
    }
  }
  return validate(occurrences, std::move(targets), verbose, quiet);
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
