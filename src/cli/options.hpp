// The option description: every option the command line knows, once.
#pragma once

#include <array>
#include <string_view>

namespace fyldra::cli {

enum class OptionKey {
  verbose,
  quiet,
  no_brace_output,
  dry_run,
  help,
  version,
  min_size,
  separator,
  argument_file,
  prompt,
};

struct OptionSpec {
  OptionKey key;
  char short_letter;           // 0 when there is none
  std::string_view long_name;  // empty when there is none
  bool takes_value;
  std::string_view label;  // how usage errors name it
};

// In the order in which a mistyped long name is matched against them:
// where two are as close, the earlier is suggested.
inline constexpr std::array<OptionSpec, 10> k_options = {{
    {OptionKey::verbose, 'v', "verbose", false, "--verbose"},
    {OptionKey::quiet, 'q', "quiet", false, "--quiet"},
    {OptionKey::no_brace_output, 0, "no-brace-output", false,
     "--no-brace-output"},
    {OptionKey::dry_run, 0, "dry-run", false, "--dry-run"},
    {OptionKey::help, 'h', "help", false, "--help"},
    {OptionKey::version, 'V', "version", false, "--version"},
    {OptionKey::min_size, 'm', "min-size", true, "--min-size <VALUE>"},
    {OptionKey::separator, 's', "separator", true, "--separator <SEPARATOR>"},
    {OptionKey::argument_file, 0, "argument-file", true,
     "--argument-file <FILE>"},
    {OptionKey::prompt, 'i', "", false, "-i"},
}};

}  // namespace fyldra::cli
