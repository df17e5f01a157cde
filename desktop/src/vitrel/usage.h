// What the program prints for --help and --version. Both are looked up as flags
// (anywhere in the argument list) before anything else starts; the first of the
// two in the list decides.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "runtime/src/cli/args.h"

namespace vitrel {

enum class InfoRequest { Help, Version };

std::optional<InfoRequest> info_request(kestro::Args args);

// The usage text: every option with its default, grouped by run.
std::string usage_text();
// "vitrel 0.1.0\n" for version "0.1.0".
std::string version_text(std::string_view version);

}  // namespace vitrel
