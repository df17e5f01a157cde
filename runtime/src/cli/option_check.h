// The check of the argument list: every argument the run leaves out, named
// with the reason and, where one is close, the option meant.
//
// The run never fails on the command line: a value that doesn't parse falls
// back to its default and anything else is left out. The check tells which,
// one line for each argument left out:
//
//   --szie: not an option; did you mean --size?
//   --size 160X100 is not WxH: using 1440x900
//   --bench: ignored beside --capture
//   --size 64x40: ignored, the first --size counts
//
// It reads the list the way the lookups of args.h do (a value option takes the
// argument after it, or the text after "NAME="; the first match counts) and
// knows the runtime's rows and the app's, which the app declares
// (AppConfig::options). It changes nothing in the run.
#pragma once

#include <array>
#include <span>
#include <string>
#include <vector>

#include "runtime/src/cli/args.h"
#include "runtime/src/cli/option_table.h"

namespace kestro {

// The lines for `args` (program path at index 0), each without the "[kestro] "
// prefix or a line feed, in the order of the arguments. Texts from the list are
// escaped (escape.h). A bad --size falls back to `default_size`, the app's
// declared size in logical pixels.
std::vector<std::string> option_warnings(Args args, std::span<const OptionText> app_options,
                                         std::array<float, 2> default_size);

// The distance between two texts with one step for each character inserted,
// deleted or replaced and for two neighbours swapped.
size_t edit_distance(std::string_view a, std::string_view b);

}  // namespace kestro
