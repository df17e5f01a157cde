/*
 * Reports a broken invariant's text, file and line through `say`, then aborts without returning.
 */
#include "runtime/src/base/check.h"

#include <cstdio>
#include <cstdlib>

#include "runtime/src/base/messages.h"

namespace kestro {

void invariant_failed(std::string_view file, int line, const std::string& text) {
  say(Message::InvariantFailed, {text, file, std::to_string(line)});
  std::abort();
}

}  // namespace kestro
