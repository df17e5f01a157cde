// Texts from outside the program (file names above all) made safe to print on
// one console line: control characters cannot break the line, move the cursor
// or start a terminal sequence, so a crafted name cannot forge a line.
#pragma once

#include <string>
#include <string_view>

namespace kestro {

// `text` with every control character escaped: line feed, carriage return
// and tab as \n, \r and \t, other C0 controls and DEL as \xHH, and the C1
// controls (U+0080 to U+009F, as UTF-8) as \u0080 to \u009f. Everything else,
// backslashes and other UTF-8 included, is kept as it is.
std::string escaped(std::string_view text);

}  // namespace kestro
