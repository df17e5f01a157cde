/*
 * Pins which characters count as white space around command-line values, and which lookups put up
 * with them. The first test gives trim a table of strings; the second sends one argument list
 * through the single lookups and through parse_run_options, so both ways of reading must agree.
 * Pair values are trimmed half by half, while a plain real is taken exactly as written.
 */
#include "runtime/src/cli/args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/src/cli/run_options.h"

namespace kestro {
namespace {

// Trimming removes the Unicode White_Space characters, decoded from UTF-8, at
// both ends, and nothing else.
TEST(Args, TrimRemovesUnicodeWhiteSpace) {
  // A row whose trimmed equals its text asserts that trim leaves every byte alone.
  struct Case {
    const char* what;
    std::string text;
    std::string trimmed;
  };
  // A \x escape swallows every hex digit after it, so "\xA0" and a following 1 must stay separate
  // literals; joined they would read as the single escape \xA01. The malformed rows hold because
  // trim decodes whole characters: for 1 E3 80 the scan from the end skips the continuation byte
  // 80, stops at the lead byte E3 and finds two bytes where three are needed, so nothing is
  // removed.
  const Case cases[] = {
      {"ASCII controls and space", "\t\n\v\f\r 1.5 \r\f\v\n\t", "1.5"},
      {"next line U+0085",
       "\u0085"
       "2\u0085",
       "2"},
      {"no-break space U+00A0",
       "\u00A0"
       "3\u00A0",
       "3"},
      {"ogham space mark U+1680",
       "\u1680"
       "4\u1680",
       "4"},
      {"en quad U+2000 to hair space U+200A",
       "\u2000\u2005"
       "5\u2009\u200A",
       "5"},
      {"line and paragraph separators",
       "\u2028"
       "6\u2029",
       "6"},
      {"narrow no-break space U+202F",
       "\u202F"
       "7\u202F",
       "7"},
      {"medium mathematical space U+205F",
       "\u205F"
       "8\u205F",
       "8"},
      {"ideographic space U+3000",
       "\u3000"
       "9\u3000",
       "9"},
      {"inside stays",
       "\u00A0"
       "1\u00A0"
       "2\u00A0",
       "1\u00A0"
       "2"},
      {"only white space", "\u3000 \u00A0", ""},
      {"empty", "", ""},
      // Not White_Space: zero-width space, word joiner, Mongolian vowel
      // separator, byte order mark.
      {"zero-width space U+200B",
       "\u200B"
       "1\u200B",
       "\u200B"
       "1\u200B"},
      {"word joiner U+2060",
       "\u2060"
       "1",
       "\u2060"
       "1"},
      {"Mongolian vowel separator U+180E",
       "\u180E"
       "1",
       "\u180E"
       "1"},
      {"byte order mark U+FEFF",
       "\uFEFF"
       "1\uFEFF",
       "\uFEFF"
       "1\uFEFF"},
      // Bytes that only look like white space in other encodings.
      {"Latin-1 no-break space byte",
       "\xA0"
       "1\xA0",
       "\xA0"
       "1\xA0"},
      {"Latin-1 next line byte",
       "\x85"
       "1\x85",
       "\x85"
       "1\x85"},
      {"overlong space",
       "\xC0\xA0"
       "1\xC0\xA0",
       "\xC0\xA0"
       "1\xC0\xA0"},
      {"cut-off ideographic space", "1\xE3\x80", "1\xE3\x80"},
      {"continuation bytes of a space", "1\x80\x80", "1\x80\x80"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every failing row, told
  // apart by its label.
  for (const Case& c : cases) EXPECT_EQ(trim(c.text), c.trimmed) << c.what;
}

// The lookups that trim (pair values and the elements of --move) accept the
// same white space; the other values take none.
TEST(Args, ValuesTrimUnicodeWhiteSpace) {
  const std::vector<std::string> args = {"vitrel",
                                         "--size",
                                         "\u00A0"
                                         "800\u2009x\u3000"
                                         "600\u202F",
                                         "--pointer",
                                         "\u2028"
                                         "12,\u0085"
                                         "34",
                                         "--move",
                                         "\u3000"
                                         "0,\u00A0"
                                         "0 ,100\u2003, 50\u1680",
                                         "--scale",
                                         "\u00A0"
                                         "2.5"};
  // The value is split at the first x and then each half is trimmed, so the spaces on either side
  // of the x go as well as the outer ones.
  EXPECT_EQ(find_pair(args, "--size", 'x'), (std::pair{800.0f, 600.0f}));
  EXPECT_EQ(find_pair(args, "--pointer", ','), (std::pair{12.0f, 34.0f}));
  // is_decimal_real meets the first byte of U+00A0 where a sign, digit or point could stand,
  // counts no digits and refuses the text.
  EXPECT_FALSE(find_real_f32(args, "--scale"));  // no trimming
  const RunOptions o = parse_run_options(args, std::nullopt);
  EXPECT_EQ(o.size, (std::array{800.0f, 600.0f}));
  EXPECT_EQ(o.pointer, (std::array{12.0f, 34.0f}));
  EXPECT_EQ(o.move, (std::array{0.0f, 0.0f, 100.0f, 50.0f}));
  // The refused " 2.5" leaves --scale at its default of 2.
  EXPECT_EQ(o.scale, 2.0f);
  // A character that is not white space still spoils the value.
  const std::vector<std::string> joined = {"vitrel", "--size",
                                           "\u200B"
                                           "800x600"};
  // U+200B stays in front of 800, and parse_pair gives nothing unless both halves parse.
  EXPECT_FALSE(find_pair(joined, "--size", 'x'));
}

}  // namespace
}  // namespace kestro
