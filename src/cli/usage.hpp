// The help screen, the version line and the messages of usage errors.
#pragma once

#include <string>
#include <string_view>

#include "cli/command_line.hpp"

namespace fyldra::cli {

// The help screen, byte for byte, ending in one line feed.
std::string_view help_screen();

// "fyldra 0.1.0" and a line feed.
std::string_view version_line();

// The Jaro-Winkler similarity of `a` and `b` (compared by character), with
// a prefix bonus of 0.1 per shared leading character, not capped at four;
// at most 1.
double jaro_winkler(std::string_view a, std::string_view b);

// The known long option name closest to `typed` (given without dashes),
// when one scores above 0.8; earlier names win ties. Empty when none does.
std::string suggest_long_option(std::string_view typed);

// The whole message for `error`, every line ending in a line feed,
// coloured with SGR sequences when `colour` is set.
std::string usage_message(const UsageError& error, bool colour);

// Whether usage errors are coloured: standard error is a terminal and TERM
// is not "dumb".
bool stderr_wants_colour();

}  // namespace fyldra::cli
