#include "runtime/src/base/check.h"

#include <cstdio>
#include <cstdlib>

namespace kestro {

void invariant_failed(std::string_view file, int line, const std::string& text) {
  std::fprintf(stderr, "[kestro] %s (at %.*s:%d)\n", text.c_str(), static_cast<int>(file.size()), file.data(), line);
  std::fflush(stderr);
  std::abort();
}

}  // namespace kestro
