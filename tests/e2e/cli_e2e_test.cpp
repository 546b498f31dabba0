// The command line run for real: help, version, usage errors, colour.
#include <gtest/gtest.h>

#include "e2e/run_binary.hpp"

namespace fyldra::test {
namespace {

// Runs the real program with chosen arguments and compares its output, error text and exit status
// exactly. Most tests are tables of rows fed through `run`, or through `run_fyldra` where a closed
// output, a terminal or environment variables are needed, and a trace names the row that failed.
// The help and usage texts are held here in full, so a change to the program's wording must be
// made here too.
const std::string k_help =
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

// Follows the errors about the form of the arguments; its leading newline makes the blank line
// after the message. The error for a number that is too large comes without it.
const std::string k_usage_tail =
    "\nUSAGE:\n    fyldra [OPTION]... TARGET... [';' TARGET...]\n\n"
    "For more information try --help\n";

// Help wins over errors that come after it: `--bogus` and `--min-size=x` are not reported once
// `--help` is met. `-vh` shows that it is also found among joined short flags.
TEST(CliE2e, HelpAndVersion) {
  struct Row {
    std::vector<std::string> args;
    std::string out;
  };
  const Row rows[] = {
      {{"-h"}, k_help},
      {{"--help", "--bogus", "--min-size=x"}, k_help},
      {{"-vh"}, k_help},
      {{"-V"}, "fyldra 0.1.0\n"},
      {{"--version"}, "fyldra 0.1.0\n"},
  };
  for (const Row& row : rows) {
    // Names the row by its first argument, so a row here needs at least one.
    SCOPED_TRACE(row.args[0]);
    const RunResult result = run(row.args);
    EXPECT_EQ(result.out, row.out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
  }
}

TEST(CliE2e, ClosedPipe) {
  RunOptions options;
  options.stdout_closed = true;
  options.args = {"--help"};
  RunResult result = run_fyldra(options);
  EXPECT_EQ(result.status, 0) << "help ignores a reader that went away";
  EXPECT_EQ(result.err, "");

  // `options` is reused, so standard output is still closed and only the arguments change.
  options.args = {"--version"};
  result = run_fyldra(options);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "error: broken pipe\n");

  // With no targets, `-v` prints one line (see `NothingToDo`), which gives the run a write that
  // can fail.
  options.args = {"-v"};
  result = run_fyldra(options);
  EXPECT_EQ(result.status, 1) << "the driver's own output failed";
  EXPECT_EQ(result.err, "error: broken pipe\n");
}

TEST(CliE2e, UsageErrorsOnStandardError) {
  struct Row {
    std::vector<std::string> args;
    std::string err;
  };
  // In `-vx` only the unknown letter is named. `--separator` does not take the flag after it as
  // its value. 18446744073709551616 is 2^64, one more than an unsigned 64-bit number holds. The
  // byte FF is not valid UTF-8 and is shown as EF BF BD, the replacement character U+FFFD.
  const Row rows[] = {
      {{"--verbos"},
       "error: Found argument '--verbos' which wasn't expected, or isn't valid "
       "in this context\n\tDid you mean --verbose?\n" +
           k_usage_tail},
      {{"-vx", "a"},
       "error: Found argument '-x' which wasn't expected, or isn't valid in "
       "this context\n" +
           k_usage_tail},
      {{"--separator", "--dry-run"},
       "error: The argument '--separator <SEPARATOR>' requires a value but "
       "none was supplied\n" +
           k_usage_tail},
      {{"--dry-run", "--dry-run"},
       "error: The argument '--dry-run' was provided more than once, but "
       "cannot be used multiple times\n" +
           k_usage_tail},
      {{"--min-size=18446744073709551616"},
       "error: Invalid value for '--min-size <VALUE>': number too large to "
       "fit in target type\n"},
      {{"--x\xFF"},
       "error: Found argument '--x\xEF\xBF\xBD' which wasn't expected, or "
       "isn't valid in this context\n" +
           k_usage_tail},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args[0]);
    const RunResult result = run(row.args);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, row.err);
    EXPECT_EQ(result.status, 1);
  }
}

TEST(CliE2e, ColourOnlyOnATerminalThatIsNotDumb) {
  // Spelled out in full because `--help` in the closing line is coloured too, so `k_usage_tail`
  // does not fit. The codes are bold red for the label, yellow for the argument and green for the
  // hint; `\x1b[0m` resets each.
  const std::string coloured =
      "\x1b[1;31merror:\x1b[0m Found argument '\x1b[33m-x\x1b[0m' which "
      "wasn't expected, or isn't valid in this context\n\nUSAGE:\n    fyldra "
      "[OPTION]... TARGET... [';' TARGET...]\n\nFor more information try "
      "\x1b[32m--help\x1b[0m\n";
  const std::string plain =
      "error: Found argument '-x' which wasn't expected, or isn't valid in "
      "this context\n" +
      k_usage_tail;
  struct Row {
    bool terminal;
    std::vector<std::string> env;
    std::string err;
    const char* why;
  };
  const Row rows[] = {
      {true, {"TERM=xterm"}, coloured, "terminal"},
      {true, {}, coloured, "unset TERM still colours"},
      {true, {"TERM=dumb"}, plain, "dumb terminal"},
      {true, {"TERM=dumber"}, coloured, "only exactly dumb"},
      {false, {"TERM=xterm"}, plain, "not a terminal"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    RunOptions options;
    options.args = {"-x"};
    options.env = row.env;
    options.stderr_on_terminal = row.terminal;
    const RunResult result = run_fyldra(options);
    EXPECT_EQ(result.err, row.err);
    EXPECT_EQ(result.status, 1);
  }
  // The same settings that colour an error above, but here standard output is compared.
  RunOptions help;
  help.args = {"-h"};
  help.env = {"TERM=xterm"};
  help.stderr_on_terminal = true;
  EXPECT_EQ(run_fyldra(help).out, k_help) << "help is never coloured";
}

// Having no targets is a success with status 0 and no error text; the verbosity decides whether
// the line is printed.
TEST(CliE2e, NothingToDo) {
  struct Row {
    std::vector<std::string> args;
    std::string out;
    const char* why;
  };
  // The line needs a verbosity above 0: `-v` and `-q` cancel out to 0, and 128 times `-v` goes
  // past 127, the largest signed 8-bit value, to -128. In `-s x x` the first `x` is the option's
  // value and the second a separator, so no target is left.
  const Row rows[] = {
      {{}, "", "no words"},
      {{"-v"}, "No targets provided\n", "verbose"},
      {{"-v", "-q"}, "", "verbosity 0"},
      {{"-v", ";", ";"}, "No targets provided\n", "separators only"},
      {{"-i", ";"}, "", "no prompt without a set"},
      {{"-v", "-s", "x", "x"}, "No targets provided\n", "own separator"},
      {{"-vs", "", ""}, "No targets provided\n", "empty separator"},
      {std::vector<std::string>(128, "-v"), "", "128 verbose wraps to -128"},
  };
  for (const Row& row : rows) {
    // Traced by its reason, since the first row has no argument to name it by.
    SCOPED_TRACE(row.why);
    const RunResult result = run(row.args);
    EXPECT_EQ(result.out, row.out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
  }
}

// Even a lone separator counts as a target here, and the error is about that, not about the file
// that cannot be read.
TEST(CliE2e, ArgumentFileWithTargetsIsRefused) {
  const RunResult result = run({"--argument-file", "/nonexistent", ";"});
  EXPECT_EQ(result.err,
            "No targets should be provided as cli arguments if arguments are "
            "being read from file\n");
  EXPECT_EQ(result.status, 1);
}

}  // namespace
}  // namespace fyldra::test
