// Writes the manual page at build time: the page's source with its OPTIONS
// section and its entries for the environment filled in from the command
// line's table, and the program's version in the footer.
//
//   vitrel_manual TEMPLATE PAGE
//
// The template marks the places with lines "@OPTIONS@" and "@ENVIRONMENT@",
// and the version with "@PROJECT_VERSION@".
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <kestro/log.h>
#include <kestro/run.h>

#include "usage.h"

namespace {

// Replaces the one occurrence of `marker` in `text`; false when there is none.
bool fill(std::string& text, std::string_view marker, const std::string& with) {
  const size_t at = text.find(marker);
  if (at == std::string::npos) return false;
  text.replace(at, marker.size(), with);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vitrel_manual TEMPLATE PAGE\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in.is_open()) {
    std::fprintf(stderr, "vitrel_manual: can't open %s\n", kestro::escaped(argv[1]).c_str());
    return 1;
  }
  std::stringstream source;
  source << in.rdbuf();
  std::string page = source.str();
  if (!fill(page, "@OPTIONS@\n", vitrel::manual_options()) ||
      !fill(page, "@ENVIRONMENT@\n", vitrel::manual_environment()) ||
      !fill(page, "@PROJECT_VERSION@", VITREL_VERSION)) {
    std::fprintf(stderr, "vitrel_manual: %s lacks a marker\n", kestro::escaped(argv[1]).c_str());
    return 1;
  }
  if (kestro::Status written = kestro::write_file_atomically(argv[2], page); !written) {
    std::fprintf(stderr, "vitrel_manual: %s\n", kestro::escaped(written.error()).c_str());
    return 1;
  }
  return 0;
}
