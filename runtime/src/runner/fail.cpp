#include "runtime/src/runner/fail.h"

#include <cstdio>
#include <cstdlib>

namespace kestro {

void fail_and_exit(const std::string& text) {
  std::fprintf(stderr, "[kestro] %s\n", text.c_str());
  std::fflush(stderr);
  std::exit(1);
}

}  // namespace kestro
