#include "runtime/src/format/escape.h"

#include <gtest/gtest.h>

#include <string>

namespace kestro {
namespace {

TEST(Escape, ControlCharactersCannotBreakALine) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"shots/frame.png", "shots/frame.png"},
      {"", ""},
      {"a\nb.png", "a\\nb.png"},
      {"x\n[compare] mean 0.000 / 255", "x\\n[compare] mean 0.000 / 255"},
      {"cr\rtab\t", "cr\\rtab\\t"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"\x1b[2Jcleared", "\\x1b[2Jcleared"},
      {"del\x7f", "del\\x7f"},
      {"bell\x07\x1f", "bell\\x07\\x1f"},
      // C1 controls as UTF-8: NEL and CSI.
      {"next\xc2\x85line", "next\\u0085line"},
      {"\xc2\x9b"
       "31m",
       "\\u009b31m"},
      // Printable UTF-8 and backslashes stay.
      {"caf\xc3\xa9 \xc2\xa0nbsp", "caf\xc3\xa9 \xc2\xa0nbsp"},
      {"C:\\shots\\a.png", "C:\\shots\\a.png"},
      // A lone lead byte at the end stays as it is.
      {"end\xc2", "end\xc2"},
  };
  for (const Case& c : cases) EXPECT_EQ(escaped(c.text), c.expected) << c.expected;
}

}  // namespace
}  // namespace kestro
