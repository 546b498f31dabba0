// The reading rules of the command line, case by case.
#include "cli/command_line.hpp"

#include <gtest/gtest.h>

#include "cli/usage.hpp"

namespace fyldra::cli {
namespace {

using Words = std::vector<std::string>;

// An empty command line parses successfully: a missing target is no usage error at this stage, and
// the record comes back with nothing set.
TEST(ParseWords, NoWordsGiveAnEmptyRecord) {
  const ParseOutcome outcome = parse_words({});
  // A fatal check, because the fields below are worth comparing only when the outcome holds
  // arguments.
  ASSERT_EQ(outcome.kind, ParseKind::arguments);
  const CLIArguments& args = outcome.arguments;
  EXPECT_EQ(args.verbose, 0);
  EXPECT_EQ(args.quiet, 0);
  EXPECT_FALSE(args.no_brace_output || args.dry_run || args.prompt);
  // These three are optionals, so the check is for absence. A minimum size given as 0 would count
  // as present and fail here, which keeps "not given" apart from "given as zero".
  EXPECT_FALSE(args.min_size || args.separator || args.argument_file);
  EXPECT_TRUE(args.targets.empty());
}

// Each row is one whole command line with the full record expected from it, so a row also shows
// that the options it does not use stay unset. In the optional columns {} means not given, while 0
// or "" means given with that value.
TEST(ParseWords, ReadingRules) {
  struct Row {
    Words words;
    std::uint8_t verbose;
    std::uint8_t quiet;
    std::optional<std::uint64_t> min_size;
    std::optional<std::string> separator;
    Words targets;
    const char* why;
  };
  // Two rows traced: in "-vm5" the v counts once, then m takes the rest of the word, "5", as its
  // value, so no later letter is read as a flag. In "--min-size==7" the first equals sign ends the
  // name and the second is dropped from the value, leaving 7.
  const Row rows[] = {
      {{"-vvv", "-q", "--verbose"}, 4, 1, {}, {}, {}, "counted flags"},
      {{"-v", "--verbose", "-v"}, 3, 0, {}, {}, {}, "mixed forms count"},
      {{"--min-size", "0"}, 0, 0, 0, {}, {}, "zero stays zero"},
      {{"-m5"}, 0, 0, 5, {}, {}, "attached short value"},
      {{"-m", "5"}, 0, 0, 5, {}, {}, "separate short value"},
      {{"--min-size=5"}, 0, 0, 5, {}, {}, "attached long value"},
      {{"--min-size=+5"}, 0, 0, 5, {}, {}, "leading plus"},
      {{"-m==5"}, 0, 0, 5, {}, {}, "leading equals dropped"},
      {{"--min-size==7"}, 0, 0, 7, {}, {}, "leading equals dropped, long"},
      {{"--min-size", "18446744073709551615"},
       0,
       0,
       UINT64_MAX,
       {},
       {},
       "largest value"},
      {{"-vm5"}, 1, 0, 5, {}, {}, "value letter ends a group"},
      {{"--separator="}, 0, 0, {}, "", {}, "empty attached value"},
      {{"-s", ""}, 0, 0, {}, "", {}, "empty word as value"},
      {{"-s,"}, 0, 0, {}, ",", {}, "attached comma"},
      {{"--separator=-x"}, 0, 0, {}, "-x", {}, "attached dash value"},
      {{"-s-x"}, 0, 0, {}, "-x", {}, "attached dash value, short"},
      {{"-s", "-"}, 0, 0, {}, "-", {}, "a lone dash is a value"},
      {{"a", "--dry-run", "b"}, 0, 0, {}, {}, {"a", "b"}, "mixed targets"},
      {{"--", "-v", "--help", "--"},
       0,
       0,
       {},
       {},
       {"-v", "--help", "--"},
       "double dash ends options"},
      {{"-"}, 0, 0, {}, {}, {"-"}, "lone dash is a target"},
      {{""}, 0, 0, {}, {}, {""}, "empty word is a target"},
      {{"\xFF\xFE"}, 0, 0, {}, {}, {"\xFF\xFE"}, "bytes carried as they are"},
  };
  for (const Row& row : rows) {
    // The loop shares its check lines between rows, so this text is what tells which row failed.
    SCOPED_TRACE(row.why);
    const ParseOutcome outcome = parse_words(row.words);
    // A wrong kind ends the whole test and later rows do not run, whereas a mismatch in the fields
    // below lets the loop go on.
    ASSERT_EQ(outcome.kind, ParseKind::arguments);
    EXPECT_EQ(outcome.arguments.verbose, row.verbose);
    EXPECT_EQ(outcome.arguments.quiet, row.quiet);
    EXPECT_EQ(outcome.arguments.min_size, row.min_size);
    EXPECT_EQ(outcome.arguments.separator, row.separator);
    EXPECT_EQ(outcome.arguments.targets, row.targets);
  }
}

// The word after --argument-file is consumed as its value, so "list" must not turn up among the
// targets and only "a" remains.
TEST(ParseWords, FlagsAndArgumentFile) {
  const ParseOutcome outcome = parse_words(
      {"--no-brace-output", "-i", "--dry-run", "--argument-file", "list", "a"});
  ASSERT_EQ(outcome.kind, ParseKind::arguments);
  EXPECT_TRUE(outcome.arguments.no_brace_output);
  EXPECT_TRUE(outcome.arguments.prompt);
  EXPECT_TRUE(outcome.arguments.dry_run);
  EXPECT_EQ(outcome.arguments.argument_file, "list");
  EXPECT_EQ(outcome.arguments.targets, Words{"a"});
}

// The count is kept modulo 256: 255 flags give 255 and the next one gives 0. Repeating this flag
// is neither capped nor refused, unlike a repeated --dry-run.
TEST(ParseWords, CountsWrapInEightBits) {
  const ParseOutcome outcome = parse_words(Words(256, "-v"));
  // Needed beside the count, since a verbosity of 0 does not by itself show that all 256 words
  // were accepted.
  ASSERT_EQ(outcome.kind, ParseKind::arguments);
  EXPECT_EQ(outcome.arguments.verbose, 0);
}

// Words are read from left to right and the first decisive one settles the outcome. "--help
// --bogus" is therefore help, while "--bogus --help" is a usage error. Number conversion comes
// later still, so "abc" as a minimum size does not stop a following --help.
TEST(ParseWords, HelpAndVersionActAtOnce) {
  struct Row {
    Words words;
    ParseKind kind;
    const char* why;
  };
  const Row rows[] = {
      {{"--help", "--bogus"}, ParseKind::help, "words after help unread"},
      {{"--min-size", "abc", "--help"},
       ParseKind::help,
       "values validated after all words"},
      {{"-vh"}, ParseKind::help, "help inside a group"},
      {{"-hx"}, ParseKind::help, "help before a bad letter"},
      {{"-V"}, ParseKind::version, "short version"},
      {{"--version", "--dry-run", "--dry-run"},
       ParseKind::version,
       "version before a repeat"},
      {{"--bogus", "--help"}, ParseKind::usage_error, "bad option first"},
      {{"-xh"}, ParseKind::usage_error, "bad letter first"},
      {{"--", "--help"}, ParseKind::arguments, "help after double dash"},
      {{"-m", "-h"}, ParseKind::help, "option-like word is not a value"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // Only the kind is compared, so a failing row need not stop the others.
    EXPECT_EQ(parse_words(row.words).kind, row.kind);
  }
}

TEST(ParseWords, UsageErrors) {
  struct Row {
    Words words;
    UsageErrorKind kind;
    // Options that take a value are named by their long form and placeholder however they were
    // typed: "-m+" is reported as "--min-size <VALUE>". A repeated flag keeps its typed form, as
    // "-i" does for "-ii".
    std::string subject;
    // Filled for invalid values alone; the other kinds expect it empty.
    std::string reason;
    // The long name without its dashes, or empty when no name is offered.
    std::string suggestion;
    const char* why;
  };
  using K = UsageErrorKind;
  // Attachment decides how a dash is read: "--min-size=-1" passes "-1" to the number reader, which
  // rejects the minus sign, while "--min-size -1" leaves the option without that word and reports
  // "-1" as an unexpected argument. The overflow row uses 2^64, one more than 64 bits can hold.
  const Row rows[] = {
      {{"--min-size="},
       K::invalid_value,
       "--min-size <VALUE>",
       "cannot parse integer from empty string",
       "",
       "empty attached value"},
      {{"--min-size", ""},
       K::invalid_value,
       "--min-size <VALUE>",
       "cannot parse integer from empty string",
       "",
       "empty word value"},
      {{"--min-size=-1"},
       K::invalid_value,
       "--min-size <VALUE>",
       "invalid digit found in string",
       "",
       "minus sign"},
      {{"-m+"},
       K::invalid_value,
       "--min-size <VALUE>",
       "invalid digit found in string",
       "",
       "lone plus"},
      {{"-m", " 5"},
       K::invalid_value,
       "--min-size <VALUE>",
       "invalid digit found in string",
       "",
       "a space"},
      {{"-m18446744073709551616"},
       K::invalid_value,
       "--min-size <VALUE>",
       "number too large to fit in target type",
       "",
       "one above the range"},
      {{"--min-size", "-1"},
       K::unexpected_argument,
       "-1",
       "",
       "",
       "option-like value is read as an option"},
      {{"--min-size"},
       K::missing_value,
       "--min-size <VALUE>",
       "",
       "",
       "value missing at the end"},
      {{"--separator", "--dry-run"},
       K::missing_value,
       "--separator <SEPARATOR>",
       "",
       "",
       "value missing before an option"},
      {{"--argument-file"},
       K::missing_value,
       "--argument-file <FILE>",
       "",
       "",
       "argument file without a value"},
      {{"--dry-run", "--dry-run"},
       K::repeated,
       "--dry-run",
       "",
       "",
       "repeated flag"},
      {{"-ii"}, K::repeated, "-i", "", "", "repeated prompt"},
      {{"--no-brace-output", "--no-brace-output"},
       K::repeated,
       "--no-brace-output",
       "",
       "",
       "repeated no-brace"},
      {{"--separator", "a", "--separator", "b"},
       K::repeated,
       "--separator <SEPARATOR>",
       "",
       "",
       "repeated value option"},
      {{"-m1", "--min-size=2"},
       K::repeated,
       "--min-size <VALUE>",
       "",
       "",
       "repeated in both forms"},
      {{"--prompt"},
       K::unexpected_argument,
       "--prompt",
       "",
       "",
       "no long prompt, no suggestion"},
      {{"--verbos"},
       K::unexpected_argument,
       "--verbos",
       "",
       "verbose",
       "suggestion"},
      {{"--dryrun"},
       K::unexpected_argument,
       "--dryrun",
       "",
       "dry-run",
       "suggestion across a hyphen"},
      {{"--separater=x"},
       K::unexpected_argument,
       "--separater",
       "",
       "separator",
       "name shown without its value"},
      {{"-x"}, K::unexpected_argument, "-x", "", "", "bad letter"},
      {{"-vx"}, K::unexpected_argument, "-x", "", "", "bad letter in a group"},
      {{"--dry-run=1"},
       K::unexpected_argument,
       "--dry-run=1",
       "",
       "",
       "value given to a flag"},
      {{"-\xC3\xA9"},
       K::unexpected_argument,
       "-\xC3\xA9",
       "",
       "",
       "a multi-byte letter"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const ParseOutcome outcome = parse_words(row.words);
    ASSERT_EQ(outcome.kind, ParseKind::usage_error);
    EXPECT_EQ(outcome.error.kind, row.kind);
    EXPECT_EQ(outcome.error.subject, row.subject);
    EXPECT_EQ(outcome.error.reason, row.reason);
    // Rows with an empty suggestion matter too: they fail if a name is offered where none is close
    // enough.
    EXPECT_EQ(outcome.error.suggestion, row.suggestion);
  }
}

// For "martha" and "marhta" all 6 letters match with one transposition, so J = (1 + 1 + 5/6) / 3 =
// 0.9444. The shared prefix of 3 adds 3 * 0.1 * (1 - 0.9444) = 0.0167, giving 0.9611.
TEST(JaroWinkler, Scores) {
  EXPECT_DOUBLE_EQ(jaro_winkler("", ""), 1.0);
  EXPECT_DOUBLE_EQ(jaro_winkler("abc", ""), 0.0);
  EXPECT_DOUBLE_EQ(jaro_winkler("verbose", "verbose"), 1.0);
  // The textbook pair: J = 0.944..., prefix 3.
  EXPECT_NEAR(jaro_winkler("martha", "marhta"), 0.9611, 1e-4);
  // A prefix longer than four still adds to the score.
  EXPECT_GT(jaro_winkler("argument-fil", "argument-file"),
            jaro_winkler("argu", "argument-file"));
  // An empty result stands for no suggestion. The argument is the bare name, without dashes.
  EXPECT_EQ(suggest_long_option("zzz"), "");
  EXPECT_EQ(suggest_long_option("versio"), "version");
  EXPECT_EQ(suggest_long_option("help"), "help");
}

TEST(UsageMessage, ExactTexts) {
  // Shared by the messages that end with the usage text. Whole strings are compared, so a change
  // in spacing or line breaks fails as well.
  const std::string tail =
      "\nUSAGE:\n    fyldra [OPTION]... TARGET... [';' TARGET...]\n\n"
      "For more information try --help\n";
  EXPECT_EQ(usage_message(parse_words({"--verbos"}).error, false),
            "error: Found argument '--verbos' which wasn't expected, or isn't "
            "valid in this context\n\tDid you mean --verbose?\n" +
                tail);
  EXPECT_EQ(usage_message(parse_words({"-m"}).error, false),
            "error: The argument '--min-size <VALUE>' requires a value but "
            "none was supplied\n" +
                tail);
  EXPECT_EQ(usage_message(parse_words({"-ii"}).error, false),
            "error: The argument '-i' was provided more than once, but cannot "
            "be used multiple times\n" +
                tail);
  // An invalid value gets one line and no usage text; the exact comparison would fail if the tail
  // were added.
  EXPECT_EQ(usage_message(parse_words({"-mx"}).error, false),
            "error: Invalid value for '--min-size <VALUE>': invalid digit "
            "found in string\n");
  // The byte FF can never occur in UTF-8, so the message shows U+FFFD (EF BF BD) in its place and
  // keeps the "x" after it. Only the start is compared, as the rest is covered above.
  EXPECT_TRUE(
      usage_message(parse_words({"--\xFFx"}).error, false)
          .starts_with("error: Found argument '--\xEF\xBF\xBDx' which"));
}

TEST(UsageMessage, Colour) {
  // The dashes and the suggested name are coloured separately, hence the reset and the second
  // green code between them. Merging the two would look the same on a terminal but fail this
  // comparison.
  EXPECT_EQ(usage_message(parse_words({"--verbos"}).error, true),
            "\x1b[1;31merror:\x1b[0m Found argument '\x1b[33m--verbos\x1b[0m' "
            "which wasn't expected, or isn't valid in this context\n"
            "\tDid you mean \x1b[32m--\x1b[0m\x1b[32mverbose\x1b[0m?\n"
            "\nUSAGE:\n    fyldra [OPTION]... TARGET... [';' TARGET...]\n\n"
            "For more information try \x1b[32m--help\x1b[0m\n");
  // The equals sign in "-m=" is dropped, which leaves an empty value. The message stays without
  // the usage text in colour too.
  EXPECT_EQ(usage_message(parse_words({"-m="}).error, true),
            "\x1b[1;31merror:\x1b[0m Invalid value for '\x1b[33m--min-size "
            "<VALUE>\x1b[0m': cannot parse integer from empty string\n");
}

}  // namespace
}  // namespace fyldra::cli
