// The pair text: its shapes, quoting and brace expansion back to the paths.
#include "present/pair.hpp"

#include <gtest/gtest.h>

#include <random>

#include "present/brace_expand.hpp"
#include "present/quote.hpp"

namespace fyldra::present {
namespace {

// The pair text is pinned from two sides: tables give the exact text for chosen pairs of paths,
// and a random test expands format_pair's brace text again and compares the result with both
// inputs. A failing table row means a changed shape, while a failing round trip means the text no
// longer spells its paths. The round trip compares with path_text and not with the raw bytes,
// because invalid bytes are shown as replacement characters.
TEST(FormatPair, Table) {
  struct Row {
    std::string first;
    std::string second;
    std::string expected;
    const char* why;
  };
  // A shared prefix or suffix counts from 3 characters on: /ab1 and /ab2 share "/ab" and get
  // braces, /a1 and /a2 share 2 and get the arrow. Likewise "\nbc" becomes a quoted suffix, but
  // "\nb" is too short and goes into both pieces. Where prefix and suffix would overlap, the
  // prefix wins. Literals are split after \xFF and \xFE because a following digit or letter a to f
  // would be read as part of the escape.
  const Row rows[] = {
      {"/home/user/dir/file", "/home/user/backup/file",
       "/home/user/{dir,backup}/file", "four-part form"},
      {"/data/My Photos/a.jpg", "/data/My Photos/b.jpg",
       "\"/data/My Photos/\"{a,b}.jpg", "only the prefix is quoted"},
      {"/m/$a.txt", "/m/$b.txt", "\"/m/\\$\"{a,b}.txt", "escaped dollar"},
      {"/srv/one", "/srv/two", "/srv/{one,two}", "prefix form"},
      {"/a/report.pdf", "/b/report.pdf", "{/a,/b}/report.pdf", "suffix form"},
      {"/ab1", "/ab2", "/ab{1,2}", "prefix of exactly 3"},
      {"/a1", "/a2", "/a1 <-> /a2", "prefix of 2 is too short"},
      {"/x/1abc", "/y/2abc", "{/x/1,/y/2}abc", "suffix of exactly 3"},
      {"/x/1bc", "/y/2bc", "/x/1bc <-> /y/2bc", "suffix of 2 is too short"},
      {"/a/x", "/b/y", "/a/x <-> /b/y", "arrow form"},
      {"/x/file", "/x/file2", "/x/file{\"\",2}", "empty rest"},
      {"/abc", "/x/abc", "{\"\",/x}/abc", "empty head"},
      {"/srv/a", "/srv/a b", "/srv/a{\"\",\" b\"}", "quoted rest"},
      {"/x/a,b", "/x/cd", "/x/{a,b,cd}", "comma inside a piece"},
      {"/m\xC3\xBCsik/a.ogg", "/m\xC3\xBCsik/b.ogg", "/m\xC3\xBCsik/{a,b}.ogg",
       "lengths count characters"},
      {"/d/\xFF"
       "1",
       "/d/\xFE"
       "2",
       "/d/\xEF\xBF\xBD{1,2}", "replacement characters are equal"},
      {"/d/a\nbc", "/d/c\nbc", "/d/{a,c}\"\nbc\"", "line feed stays raw"},
      {"/d/a\nb", "/d/c\nb", "/d/{\"a\nb\",\"c\nb\"}",
       "line feed in both rests"},
      {"/d/xyz_xyz", "/d/xyz", "/d/xyz{_xyz,\"\"}", "suffix gives way"},
      {"/home/u/photo.jpg", "/home/u/photo.jpg.jpg",
       "/home/u/photo.jpg{\"\",.jpg}", "suffix gives way to a longer prefix"},
      {"/d/\xFF"
       "abc",
       "/d/\xFE"
       "abc",
       "/d/\xEF\xBF\xBD"
       "abc{\"\",\"\"}",
       "equal texts"},
      {"/home/dir/a_b_c", "/home/dir/a_b_c_b_c", "/home/dir/a_b_c{\"\",_b_c}",
       "overlap keeps the prefix whole"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(format_pair(row.first, row.second, BraceOutput::brace),
              row.expected);
  }
}

// Shared parts stay written out here, and each path is quoted by itself, with two spaces between
// them.
TEST(FormatPair, PlainForm) {
  EXPECT_EQ(format_pair("/x/a b", "/x/c", BraceOutput::plain),
            "\"/x/a b\"  /x/c");
  EXPECT_EQ(format_pair("/home/user/dir/file", "/home/user/backup/file",
                        BraceOutput::plain),
            "/home/user/dir/file  /home/user/backup/file");
}

TEST(FormatPair, BraceExpansionGivesBackBothPaths) {
  // No braces or commas, which a shell would read as structure; the rest
  // covers quoting, multi-byte and invalid bytes.
  const std::vector<std::string> alphabet = {"/",
                                             "a",
                                             "b",
                                             "ab",
                                             " ",
                                             "$",
                                             "\"",
                                             "\\",
                                             "`",
                                             "\n",
                                             "'",
                                             "\xC3\xBC",
                                             "\xE2\x82\xAC",
                                             "\xFF",
                                             "\xE2\x82",
                                             ".jpg",
                                             "x"};
  // A fixed seed, and a plain remainder instead of a library distribution, give the same paths on
  // every run and platform, so a failure can be repeated.
  std::mt19937 random(4242);
  auto make = [&](std::size_t pieces) {
    std::string path;
    for (std::size_t i = 0; i < pieces; ++i) {
      path += alphabet[random() % alphabet.size()];
    }
    return path;
  };
  for (int round = 0; round < 20000; ++round) {
    // The stem opens both paths and often closes them too, which gives shared prefixes and
    // suffixes that may overlap. Round 1 repeats it in both, round 2 in the first, round 3 in the
    // second and round 6 in neither. An empty stem leaves whatever the random pieces happen to
    // share.
    const std::string stem = make(random() % 6);
    const std::string first =
        stem + make(random() % 4) + (round % 3 ? stem : "");
    const std::string second =
        stem + make(random() % 4) + (round % 2 ? stem : "");
    const std::string text = format_pair(first, second, BraceOutput::brace);
    // Puts the text into the failure message, as the random paths appear nowhere else.
    SCOPED_TRACE(text);
    const auto paths = test::expand_pair(text);
    // Must stop the test here, since the next lines read the value.
    ASSERT_TRUE(paths.has_value());
    EXPECT_EQ(paths->first, path_text(first).view());
    EXPECT_EQ(paths->second, path_text(second).view());
  }
}

}  // namespace
}  // namespace fyldra::present
